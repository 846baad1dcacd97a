// The query builder: turns the decisions of query_build.h into the index's query, with the marks
// of the words it matches and the terms that locate a hit's fragment.
//
// Internal to the search engine.
#pragma once

#include <xapian.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "search/analysis.h"
#include "search/dictionary.h"
#include "search/fragment.h"
#include "search/query.h"
#include "search/query_build.h"

namespace tessary::search {

// Terms looked up for a hit's matched positions, at most (the query's own stems come first;
// expansions of loose and prefix matching follow, closest and most frequent first).
inline constexpr size_t kMaxPositionalTerms = 24;

struct Built {
  Xapian::Query query;
  Marks marks;
  // Analysed body terms whose positions locate a hit's fragment: the query's stems and the stems
  // of the raw words that loose and prefix matching expanded to.
  std::vector<std::string> positional;  // the query's own stems first, then expansions
};

// The pages within `scope`, as a filter: any of its products' or versions' keyword terms; an
// empty scope matches nothing.
Xapian::Query ScopeQuery(const Scope& scope);

// Builds one query; a Builder is used once.
struct Builder {
  // The dictionaries for loose and prefix matching (tolerant strength only); without them the
  // query matches exactly whatever the strength.
  const TermCache* cache = nullptr;
  // The index, for the weight of the pages the search names (ranking only); without it the
  // query has no such weight and matches the same pages.
  const Xapian::Database* db = nullptr;

  // The query for `q` in strength `s`; nullopt when there is no query (plan gives none).
  std::optional<Built> build(Strength s, const Query& q);

 private:
  using XQ = Xapian::Query;

  void addCompletions(const TermPlan& t);
  void addCorrections(const TermPlan& t);
  void addStem(const std::string& stem);
  void addPositional(const std::string& raw);
  XQ match(std::string_view prefix, Analyzer a, std::string_view text);
  XQ fuzzy(std::string_view prefix, const FieldTerms& f, std::string_view text, int d);
  XQ prefixAlternative(std::string_view prefix, const FieldTerms& f, const Incomplete& inc,
                       double boost);
  XQ phrase(std::string_view prefix, const std::vector<Token>& toks, uint32_t words);
  std::vector<XQ> phraseParts(std::string_view text, double title, double headings, double body);
  XQ phrases(std::string_view text, double title, double headings, double body);
  XQ identifiers(const Plan& p);
  XQ named(const Plan& p);

  // The stems of the title words completing the word still being typed, and the title
  // identifiers completing it when it ends in an identifier (named).
  std::vector<std::string> completed_;
  std::vector<std::string> completedIds_;
  // The stems of the title words that the words of the search not found anywhere in the index
  // (typos) loosely match: they cover titles as the words meant would (named).
  std::vector<std::string> corrected_;
  Marks marks_;
  std::vector<std::string> positional_;
  std::unordered_set<std::string> seen_;
  size_t expansions_ = 0;  // expanded terms added to `positional_`
};

}  // namespace tessary::search
