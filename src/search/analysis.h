// Text analysis for the search index: the analysers that turn field text into index terms.
//
//   "docs_en"  the "docs_split" character filter (every '.', '_', '/' and ':' becomes a space),
//              Unicode word segmentation (UAX #29; letter, number and ideograph runs are tokens),
//              the English possessive filter, lower case, the Snowball English stop words and
//              Porter stemming. Used for Title, Headings and Body.
//   "docs_raw" "docs_split", the word segmentation and lower case only: every word, unstemmed.
//              Used for the raw fields (loose and prefix matching, the vocabulary).
//   "keyword"  the whole value as one token.
//
// All functions are pure and thread-safe (each thread keeps its own word iterator and stemmer).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tessary::search {

enum class Analyzer { kDocsEn, kDocsRaw, kKeyword };

// One token: its term, its position in the word stream (every word the tokeniser finds counts,
// including those a filter drops later, so phrases keep their gaps), and the byte range of the
// word in the analysed text.
struct Token {
  std::string term;
  uint32_t position = 0;
  size_t begin = 0;
  size_t end = 0;

  bool operator==(const Token&) const = default;
};

std::vector<Token> Analyze(Analyzer a, std::string_view text);
// The terms alone, in order.
std::vector<std::string> Terms(Analyzer a, std::string_view text);

// Calls `fn` for each token without collecting them (the indexing path).
void ForEachToken(Analyzer a, std::string_view text, const std::function<void(const Token&)>& fn);

// Single steps, exposed for the matcher and the tests.
// The word pieces of the segmentation of `text` (after "docs_split"), as byte ranges.
void ForEachWord(std::string_view text, const std::function<void(size_t begin, size_t end)>& fn);
// Removes a trailing "'s" / "'S" (apostrophe ', U+2019 or U+FF07).
std::string_view StripPossessive(std::string_view word);
bool IsStopWord(std::string_view lower_word);
std::string PorterStem(std::string_view lower_word);
// Unicode lower case, with an ASCII fast path.
std::string Lower(std::string_view s);

}  // namespace tessary::search
