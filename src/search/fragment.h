// Highlighted fragments of stored field text for search hits.
//
// Internal to the search engine (used by the index and the tests). Pure functions.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/strings.h"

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

// The answers for the words already seen by the fragments of one search, which share most of
// their words (its hits' titles, headings and body excerpts): each distinct run of word bytes is
// analysed once. Valid for one Marks only; for one thread at a time.
class MatchMemo {
 public:
  // The matched byte ranges within `run` (relative to it), or null when not known yet.
  const std::vector<Span>* find(std::string_view run) const;
  void put(std::string_view run, std::vector<Span> matched);

 private:
  core::StringMap<std::vector<Span>> runs_;
};

// The matched words of `text` in order, as byte ranges. Scanning stops once at least one match
// is known and `scanLimit` bytes have been read. `memo` (optional) keeps the answers per word
// for the next texts of the same search.
std::vector<Span> FindMatches(std::string_view text, const Marks& marks,
                              size_t scanLimit = std::string_view::npos, MatchMemo* memo = nullptr);

// The best fragment of `text`: up to `maxChars` characters around the most matched words,
// HTML-escaped, every matched word inside wrapped in <mark>...</mark>, "…" before it when it does
// not start the text and after it when it does not reach the end. Without a match, the start of
// the text.
std::string Fragment(std::string_view text, const Marks& marks, size_t maxChars = 200,
                     MatchMemo* memo = nullptr);
// The same over an excerpt of a longer text: `atStart` / `atEnd` tell whether the excerpt begins
// / ends the whole text (for the "…" marks).
std::string FragmentOf(std::string_view excerpt, bool atStart, bool atEnd, const Marks& marks,
                       size_t maxChars = 200, MatchMemo* memo = nullptr);

}  // namespace tessary::search
