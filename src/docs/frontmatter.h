// The front matter block at the start of a page:
//
//   ---
//   title: "Install on \"Linux\""
//   source: 'https://example.com/it''s'
//   fetched: 2026-01-02
//   ---
//
// Only "title", "source" and "fetched" are read; a block without a closing "---" line is no
// block at all.
#pragma once

#include <string>
#include <string_view>

namespace tessary::docs {

struct FrontMatter {
  std::string Title;
  std::string Source;
  std::string Fetched;
  std::string_view Body;  // the content after the block (all of it when there is none)
};

// Splits the front matter off `content` (from which a byte order mark was already removed).
FrontMatter SplitFrontMatter(std::string_view content);

// A front matter value after trimming: a double-quoted value is decoded with backslash escapes
// (only its quotes are removed when decoding fails), a single-quoted value loses its quotes and
// has each doubled single quote made one; anything else is returned as it is.
std::string UnquoteValue(std::string_view v);

}  // namespace tessary::docs
