#include "search/xapian_query.h"

#include <utility>

#include "search/schema.h"

namespace tessary::search {
namespace {

using XQ = Xapian::Query;

XQ scaled(XQ q, double boost) { return XQ(XQ::OP_SCALE_WEIGHT, q, boost); }

XQ conjunction(const std::vector<XQ>& subs) {
  if (subs.empty()) return XQ::MatchNothing;
  if (subs.size() == 1) return subs[0];
  return XQ(XQ::OP_AND, subs.begin(), subs.end());
}

XQ disjunction(const std::vector<XQ>& subs) {
  if (subs.empty()) return XQ::MatchNothing;
  if (subs.size() == 1) return subs[0];
  return XQ(XQ::OP_OR, subs.begin(), subs.end());
}

XQ synonyms(std::string_view prefix, const std::vector<std::string>& terms) {
  std::vector<XQ> subs;
  for (const std::string& t : terms) subs.emplace_back(cat(prefix, t));
  if (subs.empty()) return XQ::MatchNothing;
  if (subs.size() == 1) return subs[0];
  return XQ(XQ::OP_SYNONYM, subs.begin(), subs.end());
}

}  // namespace

void Builder::addStem(const std::string& stem) {
  if (seen.insert(stem).second) positional.push_back(stem);
}

// Only the first few expansions are ever looked up for a fragment (kMaxPositionalTerms).
void Builder::addPositional(const std::string& raw) {
  if (expansions >= kMaxPositionalTerms || IsStopWord(raw)) return;
  std::string stem = PorterStem(raw);
  if (!seen.insert(stem).second) return;
  positional.push_back(std::move(stem));
  ++expansions;
}

// A match query: every token of `text` under the analyser, on the field.
XQ Builder::match(std::string_view prefix, Analyzer a, std::string_view text) {
  std::vector<XQ> subs;
  for (std::string& t : Terms(a, text)) {
    if (a == Analyzer::kDocsEn) {
      marks.stems.insert(t);
      addStem(t);
    }
    subs.emplace_back(cat(prefix, t));
  }
  return conjunction(subs);
}

// A match query whose tokens each match dictionary terms within `d` edits.
XQ Builder::fuzzy(std::string_view prefix, const FieldTerms& f, std::string_view text, int d) {
  std::vector<XQ> subs;
  for (const std::string& t : rawTokens(text)) {
    std::vector<std::string> terms = fuzzyTerms(f, t, d);
    if (terms.empty()) return XQ::MatchNothing;
    for (const std::string& x : terms) {
      marks.raw.insert(x);
      addPositional(x);
    }
    subs.push_back(synonyms(prefix, terms));
  }
  return conjunction(subs);
}

XQ Builder::prefixAlternative(std::string_view prefix, const FieldTerms& f, const Incomplete& inc,
                              double boost) {
  // Every term with the prefix, expanded by the index as it matches; the most frequent ones
  // lead to fragments.
  for (const std::string& x : prefixTerms(f, inc.prefix, kMaxPositionalTerms)) addPositional(x);
  XQ px(XQ::OP_WILDCARD, cat(prefix, inc.prefix), kMaxExpansion, XQ::WILDCARD_LIMIT_MOST_FREQUENT,
        XQ::OP_SYNONYM);
  if (inc.preceding.empty()) return scaled(px, boost);
  std::vector<XQ> subs;
  for (const std::string& p : inc.preceding) {
    marks.raw.insert(p);
    addPositional(p);
    subs.emplace_back(cat(prefix, p));
  }
  subs.push_back(px);
  return scaled(conjunction(subs), boost);
}

// A phrase query on one field: the analysed words in order and adjacent, where each word the
// analyser dropped (a stop word), also before the first and after the last kept word, holds
// its one position: some dropped word of the text must stand there.
XQ Builder::phrase(std::string_view prefix, const std::vector<Token>& toks, uint32_t words) {
  if (toks.empty()) return XQ::MatchNothing;
  std::vector<XQ> subs;
  XQ gap(gapTerm(prefix));
  uint32_t next = 0;
  for (const Token& t : toks) {
    for (; next < t.position; ++next) subs.push_back(gap);
    marks.stems.insert(t.term);
    addStem(t.term);
    subs.emplace_back(cat(prefix, t.term));
    next = t.position + 1;
  }
  for (; next < words; ++next) subs.push_back(gap);
  if (subs.size() == 1) return subs[0];
  return XQ(XQ::OP_PHRASE, subs.begin(), subs.end(), static_cast<Xapian::termcount>(subs.size()));
}

XQ Builder::phrases(std::string_view text, double title, double headings, double body) {
  std::vector<Token> toks = Analyze(Analyzer::kDocsEn, text);
  uint32_t words = 0;
  ForEachWord(text, [&](size_t, size_t) { ++words; });
  XQ b = phrase(kBody, toks, words);
  return disjunction({scaled(phrase(kTitle, toks, words), title),
                      scaled(phrase(kHeadings, toks, words), headings),
                      body == 1 ? b : scaled(b, body)});
}

std::optional<Built> Builder::build(Strength s, const Query& q) {
  std::optional<Plan> p = plan(s, q);
  if (!p) return std::nullopt;
  std::vector<XQ> required;
  for (const TermPlan& t : p->terms) {
    std::vector<XQ> alts = {scaled(match(kTitle, Analyzer::kDocsEn, t.word), 3),
                            scaled(match(kHeadings, Analyzer::kDocsEn, t.word), 2),
                            match(kBody, Analyzer::kDocsEn, t.word)};
    if (cache != nullptr && t.distance > 0) {
      alts.push_back(fuzzy(kTitleRaw, cache->title, t.word, t.distance));
      alts.push_back(scaled(fuzzy(kHeadingsRaw, cache->headings, t.word, t.distance), 0.7));
      alts.push_back(scaled(fuzzy(kBodyRaw, cache->body, t.word, t.distance), 0.3));
    }
    if (cache != nullptr && t.prefix) {
      marks.prefixes.push_back(t.prefix->prefix);
      alts.push_back(prefixAlternative(kTitleRaw, cache->title, *t.prefix, 0.8));
      alts.push_back(prefixAlternative(kHeadingsRaw, cache->headings, *t.prefix, 0.5));
      alts.push_back(prefixAlternative(kBodyRaw, cache->body, *t.prefix, 0.2));
    }
    required.push_back(disjunction(alts));
  }
  for (const std::string& ph : p->phrases) required.push_back(phrases(ph, 3, 2, 1));
  XQ query = conjunction(required);
  std::vector<XQ> filters;
  for (const Filter& f : p->filters) {
    std::string_view prefix = f.field == Filter::kPV        ? kPV
                              : f.field == Filter::kProduct ? kProduct
                                                            : kBook;
    filters.emplace_back(keywordTerm(prefix, f.value));
  }
  if (!filters.empty()) query = XQ(XQ::OP_FILTER, query, conjunction(filters));
  query = XQ(XQ::OP_AND_MAYBE, query, phrases(p->boostPhrase, 6, 4, 2));
  return Built{query, std::move(marks), std::move(positional)};
}

}  // namespace tessary::search
