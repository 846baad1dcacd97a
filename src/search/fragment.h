// Highlighted fragments of stored field text for search hits.
//
// Internal to the search engine (used by the index and the tests). Pure functions.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace tessary::search {

// What makes a word of a field a match: its "docs_en" token is one of `stems`, its "docs_raw"
// token is one of `raw`, or its "docs_raw" token starts with one of `prefixes`.
struct Marks {
  std::unordered_set<std::string> stems;
  std::unordered_set<std::string> raw;
  std::vector<std::string> prefixes;
};

struct Span {
  size_t begin = 0;
  size_t end = 0;
  bool operator==(const Span&) const = default;
};

// The matched words of `text` in order, as byte ranges. Scanning stops once at least one match
// is known and `scanLimit` bytes have been read.
std::vector<Span> FindMatches(std::string_view text, const Marks& marks,
                              size_t scanLimit = std::string_view::npos);

// The best fragment of `text`: up to `maxChars` characters around the most matched words,
// HTML-escaped, every matched word inside wrapped in <mark>...</mark>, "…" before it when it does
// not start the text and after it when it does not reach the end. Without a match, the start of
// the text.
std::string Fragment(std::string_view text, const Marks& marks, size_t maxChars = 200);
// The same over an excerpt of a longer text: `atStart` / `atEnd` tell whether the excerpt begins
// / ends the whole text (for the "…" marks).
std::string FragmentOf(std::string_view excerpt, bool atStart, bool atEnd, const Marks& marks,
                       size_t maxChars = 200);

}  // namespace tessary::search
