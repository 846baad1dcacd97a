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

// The identifiers of `text`, each once per occurrence, in lower case: runs of letters and digits
// joined by '.', '_' or '-' (a dotted, underscored or hyphenated name such as os.path.join,
// max_connections or --build-arg) with at least one joint and one letter, without the joints at
// either end. A dotted name also yields every shorter name it ends with that still has a joint
// (path.join of os.path.join; cache_page of django.views.decorators.cache.cache_page), so that a
// qualified mention counts for the short name. The analysers split identifiers into their words;
// the index keeps each identifier beside them as one term.
void ForEachIdentifier(std::string_view text, const std::function<void(std::string_view)>& fn,
                       bool shorter = true);
// The identifiers of `text` in order; with `shorter` false, without the shorter names.
std::vector<std::string> Identifiers(std::string_view text, bool shorter = true);
// The first word of a title as it stands, in lower case: its first run of non-space characters
// without the characters other than letters and digits at either end ("re" of "re — Regular
// expressions", "os.path" of "os.path — Pathnames"). Empty when there is none.
std::string LeadingName(std::string_view title);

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
