// The query builder's decisions, independent of the index library: how a search text splits into
// terms and phrases, which terms are kept, which may match loosely and how far, and which word is
// treated as a prefix still being typed. index.cpp turns a Plan into the index query.
//
// Internal to the search engine (used by the index, the matcher and the tests). Pure functions.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "search/query.h"

namespace tessary::search {

struct ParsedText {
  std::vector<std::string> terms;
  std::vector<std::string> phrases;

  bool operator==(const ParsedText&) const = default;
};

// Splits a search text: double quotes delimit phrases, white space separates terms outside them.
// An unbalanced quote turns the open phrase's words into terms.
ParsedText parseText(std::string_view text);

// The number of edits allowed when matching a word loosely: 0 when it contains a decimal digit or
// has at most 3 characters, 1 for 4 to 9 characters, 2 for 10 or more.
int fuzzyDistance(std::string_view word);

// True when the "docs_en" analyser produces at least one token from `word`.
bool searchable(std::string_view word);
// The tokens of `word` under the "docs_raw" analyser.
std::vector<std::string> rawTokens(std::string_view word);

struct Incomplete {
  std::vector<std::string> preceding;  // raw tokens before the prefix in the last word
  std::string prefix;                  // at least 3 characters

  bool operator==(const Incomplete&) const = default;
};
// The possibly incomplete last word of a text: none when the text is empty or ends with white
// space or a double quote, or when the last word's last raw token is shorter than 3 characters.
std::optional<Incomplete> incompleteTerm(std::string_view text);

// Whether a tolerant query would differ from the exact one.
bool canBeTolerant(std::string_view text);

// kExact: every word, after stemming. kTolerant: every word, each also loosely spelt or, the last
// one, as a prefix. kPartial: the tolerant words, of which any may match; a page ranks by the
// words it has, the rarer the more (the last resort when neither finds a page).
enum class Strength { kExact, kTolerant, kPartial };

struct TermPlan {
  std::string word;  // a kept term, as typed
  int distance = 0;  // edits allowed on the raw fields (tolerant strength), 0 for none
  std::optional<Incomplete> prefix;  // prefix alternatives (the last kept term, tolerant strength)
  // The identifiers the word is or holds (analysis.h, without the shorter names): a page that has
  // one as a whole ranks above pages that have only its words.
  std::vector<std::string> identifiers;

  bool operator==(const TermPlan&) const = default;
};

struct Filter {
  enum Field { kProduct, kPV, kBook } field;
  std::string value;

  bool operator==(const Filter&) const = default;
};

struct Plan {
  std::vector<TermPlan> terms;       // each must match (in the analysed or, loosely, raw fields)
  std::vector<std::string> phrases;  // each must match as a phrase
  std::string boostPhrase;  // kept terms and phrases joined by spaces, a phrase that adds score
  std::vector<Filter> filters;
  // The leading parts of the dotted identifiers of the kept terms, shortest first, each once
  // ("os", "os.path", "os.path.join" of os.path.join): a page whose title begins with one of
  // them (LeadingName) names what the search asks for.
  std::vector<std::string> qualifiers;

  bool operator==(const Plan&) const = default;
};

// Kept terms and phrases used from one search text, at most: more than the words a text within
// the 500-character limit of the search forms can hold (at most 250), so that every word of
// such a text takes part; it bounds only longer texts handed in directly.
inline constexpr size_t kMaxQueryWords = 256;

// The decisions for `q` in the given strength; nullopt when there is no query (no kept term and no
// phrase). Only the first kMaxQueryWords kept terms and phrases are used.
std::optional<Plan> plan(Strength s, const Query& q);

}  // namespace tessary::search
