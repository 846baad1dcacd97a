#include "search/xapian_query.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <utility>

#include "search/schema.h"
#include "search/synonyms.h"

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

// A page that has a search word as a whole identifier gains this many times the weight of the
// word in that field, on top of the weight of the identifier's words: enough that such pages
// come before pages that have only the words (chosen on a judged query set: 4 to 16 rank alike,
// 1 leaves pages that use the words often ahead).
constexpr double kIdentifierBoost = 8.0;
// The weight per title word of a page named by the search: far above what the words of a
// search earn, so that named pages come first, the most specific name first.
constexpr double kNamedWeight = 1000.0;
// A search of more words than this names no page by covering its title.
constexpr size_t kMaxNamedWords = 16;
// The title words (and title identifiers) completing the word still being typed that count as
// its words, at most: the most frequent ones.
constexpr size_t kMaxCompletions = 16;

// Pages with a fixed weight each, in document order.
class NamedPages : public Xapian::PostingSource {
 public:
  explicit NamedPages(std::vector<std::pair<Xapian::docid, double>> docs)
      : docs_(std::move(docs)) {}

  Xapian::doccount get_termfreq_min() const override { return count(); }
  Xapian::doccount get_termfreq_est() const override { return count(); }
  Xapian::doccount get_termfreq_max() const override { return count(); }
  double get_weight() const override { return docs_[pos_].second; }
  Xapian::docid get_docid() const override { return docs_[pos_].first; }
  void next(double) override {
    if (started_) {
      ++pos_;
    } else {
      started_ = true;
    }
  }
  void skip_to(Xapian::docid did, double) override {
    if (!started_) {
      started_ = true;
      pos_ = 0;
    }
    while (pos_ < docs_.size() && docs_[pos_].first < did) ++pos_;
  }
  bool at_end() const override { return started_ && pos_ >= docs_.size(); }
  void init(const Xapian::Database&) override {
    pos_ = 0;
    started_ = false;
    double most = 0;
    for (const auto& d : docs_) most = std::max(most, d.second);
    set_maxweight(most);
  }
  Xapian::PostingSource* clone() const override { return new NamedPages(docs_); }

 private:
  Xapian::doccount count() const { return static_cast<Xapian::doccount>(docs_.size()); }

  std::vector<std::pair<Xapian::docid, double>> docs_;
  size_t pos_ = 0;
  bool started_ = false;
};

// The stems of the title words that are `stem` with its last letter, a consonant, doubled and
// one of the endings -er, -ers, -ing, -ings (debugger, runners, tagging).
std::vector<std::string> doubledForms(const Xapian::Database& db, const std::string& stem) {
  std::vector<std::string> out;
  if (stem.size() < 3) return out;
  const char last = stem.back();
  if (!std::isalpha(static_cast<unsigned char>(last)) ||
      std::string_view("aeiouy").find(last) != std::string_view::npos) {
    return out;
  }
  const std::string start = cat(kTitleRaw, stem + last);
  for (auto it = db.allterms_begin(start); it != db.allterms_end(start); ++it) {
    std::string_view ending = std::string_view(*it).substr(start.size());
    if (ending != "er" && ending != "ers" && ending != "ing" && ending != "ings") continue;
    std::string form = PorterStem((*it).substr(kTitleRaw.size()));
    if (form != stem && std::find(out.begin(), out.end(), form) == out.end()) {
      out.push_back(std::move(form));
    }
  }
  return out;
}

}  // namespace

Xapian::Query ScopeQuery(const Scope& scope) {
  std::vector<XQ> subs;
  for (const std::string& p : scope.Products) subs.emplace_back(keywordTerm(kProduct, p));
  for (const std::string& v : scope.Versions) subs.emplace_back(keywordTerm(kPV, v));
  return disjunction(subs);  // nothing for an empty scope
}

// The pages the search names: those whose title words are all among the search's words, weighed
// by their number, and those whose title begins with a leading part of a dotted identifier of
// the search, weighed by its number of parts. The words of an identifier (log and min of
// log_min_duration_statement) name only titles that have the identifier itself: a title made of
// one of its words is about that word, not about the identifier.
XQ Builder::named(const Plan& p) {
  if (db == nullptr) return XQ::MatchNothing;
  std::map<Xapian::docid, double> weight;
  // Each title word of the search, with the identifiers one of which a title must have for the
  // word to count there (none: the word counts in every title).
  std::vector<std::pair<std::string, std::vector<std::string>>> words;
  auto find = [&](const std::string& w) {
    return std::find_if(words.begin(), words.end(), [&](const auto& x) { return x.first == w; });
  };
  for (const TermPlan& t : p.terms) {
    if (!t.identifiers.empty()) continue;
    for (std::string& w : titleWords(t.word)) {
      if (find(w) == words.end()) words.emplace_back(std::move(w), std::vector<std::string>{});
    }
  }
  for (const std::string& ph : p.phrases) {
    for (std::string& w : titleWords(ph)) {
      if (find(w) == words.end()) words.emplace_back(std::move(w), std::vector<std::string>{});
    }
  }
  // The forms the stemmer does not join to a word: the word with its last consonant doubled
  // before -er or -ing (debugger for debugging: stems debugg and debug).
  for (size_t i = 0, n = words.size(); i < n; ++i) {
    for (std::string& x : doubledForms(*db, words[i].first)) {
      if (find(x) == words.end()) words.emplace_back(std::move(x), std::vector<std::string>{});
    }
  }
  const size_t free = words.size();
  for (const TermPlan& t : p.terms) {
    std::vector<std::string> ids = t.identifiers;
    // An identifier still being typed stands for those that complete it.
    if (t.prefix) ids.insert(ids.end(), completedIds_.begin(), completedIds_.end());
    for (std::string& w : titleWords(t.word)) {
      auto it = find(w);
      if (it - words.begin() < static_cast<std::ptrdiff_t>(free)) continue;
      if (it == words.end()) {
        words.emplace_back(std::move(w), ids);
      } else {
        it->second.insert(it->second.end(), ids.begin(), ids.end());
      }
    }
  }
  // The title words that a mistyped word loosely matches count as its words.
  for (const std::string& c : corrected_) {
    if (find(c) == words.end()) words.emplace_back(c, std::vector<std::string>{});
  }
  // The title words that complete the word still being typed count as its words.
  for (const std::string& c : completed_) {
    if (find(c) == words.end()) words.emplace_back(c, completedIds_);
  }
  if (words.size() <= kMaxNamedWords + completed_.size() + corrected_.size()) {
    std::map<Xapian::docid, int> covered;
    for (const auto& [w, ids] : words) {
      std::set<Xapian::docid> allowed;
      for (const std::string& id : ids) {
        std::string term = cat(kTitleId, id);
        if (term.size() > kMaxTermBytes) continue;
        for (auto it = db->postlist_begin(term); it != db->postlist_end(term); ++it) {
          allowed.insert(*it);
        }
      }
      if (!ids.empty() && allowed.empty()) continue;
      std::string term = cat(kTitle, w);
      for (auto it = db->postlist_begin(term); it != db->postlist_end(term); ++it) {
        if (ids.empty() || allowed.contains(*it)) ++covered[*it];
      }
    }
    if (!covered.empty()) {
      Xapian::ValueIterator v = db->valuestream_begin(kSlotTitleWords);
      for (auto [did, n] : covered) {
        v.skip_to(did);
        if (v == db->valuestream_end(kSlotTitleWords)) break;
        if (v.get_docid() == did && Xapian::sortable_unserialise(*v) == n) weight[did] = n;
      }
    }
  }
  for (const std::string& q : p.qualifiers) {
    auto parts = static_cast<double>(1 + std::count(q.begin(), q.end(), '.'));
    std::string term = keywordTerm(kTitleLead, q);
    for (auto it = db->postlist_begin(term); it != db->postlist_end(term); ++it) {
      double& w = weight[*it];
      w = std::max(w, parts);
    }
  }
  if (weight.empty()) return XQ::MatchNothing;
  std::vector<std::pair<Xapian::docid, double>> docs;
  for (auto [did, w] : weight) docs.emplace_back(did, w * kNamedWeight);
  return XQ((new NamedPages(std::move(docs)))->release());
}

// The identifiers of the search's words as whole terms, in the fields that have them: they add
// to the weight of pages that match anyway (a page with an identifier has its words). An
// identifier that ends the text while it may still be typed (pg_size_pre) counts as the start
// of the identifiers that complete it (pg_size_pretty), not only through its separate words.
XQ Builder::identifiers(const Plan& p) {
  std::vector<XQ> subs;
  static constexpr std::pair<std::string_view, double> kFields[] = {
      {kTitleId, 3.0}, {kHeadingsId, 2.0}, {kBodyId, 1.0}};
  for (const TermPlan& t : p.terms) {
    for (const std::string& id : t.identifiers) {
      for (auto [prefix, boost] : kFields) {
        std::string term = cat(prefix, id);
        if (term.size() > kMaxTermBytes || !db->term_exists(term)) continue;
        subs.push_back(scaled(XQ(term), boost * kIdentifierBoost));
      }
    }
    if (!t.prefix || t.identifiers.empty() || !Lower(t.word).ends_with(t.identifiers.back())) {
      continue;
    }
    for (auto [prefix, boost] : kFields) {
      std::string start = cat(prefix, t.identifiers.back());
      if (start.size() > kMaxTermBytes) continue;
      XQ completions(XQ::OP_WILDCARD, start, kMaxExpansion, XQ::WILDCARD_LIMIT_MOST_FREQUENT,
                     XQ::OP_SYNONYM);
      subs.push_back(scaled(completions, boost * kIdentifierBoost));
    }
  }
  return disjunction(subs);
}

// The most frequent title words that complete the word still being typed, and, when that word
// ends in an identifier, the identifiers of titles that complete it (join-tok: join-token).
void Builder::addCompletions(const TermPlan& t) {
  for (const std::string& x : prefixTerms(cache->title, t.prefix->prefix, kMaxCompletions)) {
    if (IsStopWord(x)) continue;
    std::string stem = PorterStem(x);
    if (std::find(completed_.begin(), completed_.end(), stem) == completed_.end()) {
      completed_.push_back(std::move(stem));
    }
  }
  if (t.identifiers.empty() || db == nullptr) return;
  const std::string start = cat(kTitleId, t.identifiers.back());
  for (auto it = db->allterms_begin(start); it != db->allterms_end(start); ++it) {
    if (completedIds_.size() >= kMaxCompletions) break;
    completedIds_.push_back((*it).substr(kTitleId.size()));
  }
  if (completedIds_.empty()) completed_.clear();  // no title has such an identifier
}

// A word of the search that no page has is taken as mistyped: the title words within its
// loose distance stand in for it when titles are covered (named).
void Builder::addCorrections(const TermPlan& t) {
  auto known = [](const FieldTerms& f, const std::string& w) {
    return std::binary_search(f.sorted.begin(), f.sorted.end(), w);
  };
  for (const std::string& tok : rawTokens(t.word)) {
    if (known(cache->body, tok) || known(cache->title, tok) || known(cache->headings, tok)) {
      continue;
    }
    for (const std::string& x : fuzzyTerms(cache->title, tok, t.distance)) {
      if (IsStopWord(x)) continue;
      std::string stem = PorterStem(x);
      if (std::find(corrected_.begin(), corrected_.end(), stem) == corrected_.end()) {
        corrected_.push_back(std::move(stem));
      }
    }
  }
}

void Builder::addStem(const std::string& stem) {
  if (seen_.insert(stem).second) positional_.push_back(stem);
}

// Only the first few expansions are ever looked up for a fragment (kMaxPositionalTerms).
void Builder::addPositional(const std::string& raw) {
  if (expansions_ >= kMaxPositionalTerms || IsStopWord(raw)) return;
  std::string stem = PorterStem(raw);
  if (!seen_.insert(stem).second) return;
  positional_.push_back(std::move(stem));
  ++expansions_;
}

// A match query: every token of `text` under the analyser, on the field.
XQ Builder::match(std::string_view prefix, Analyzer a, std::string_view text) {
  std::vector<XQ> subs;
  for (std::string& t : Terms(a, text)) {
    if (a == Analyzer::kDocsEn) {
      marks_.stems.insert(t);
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
      marks_.raw.insert(x);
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
    marks_.raw.insert(p);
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
    marks_.stems.insert(t.term);
    addStem(t.term);
    subs.emplace_back(cat(prefix, t.term));
    next = t.position + 1;
  }
  for (; next < words; ++next) subs.push_back(gap);
  if (subs.size() == 1) return subs[0];
  return XQ(XQ::OP_PHRASE, subs.begin(), subs.end(), static_cast<Xapian::termcount>(subs.size()));
}

std::vector<Xapian::Query> Builder::phraseParts(std::string_view text, double title,
                                                double headings, double body) {
  std::vector<Token> toks = Analyze(Analyzer::kDocsEn, text);
  uint32_t words = 0;
  ForEachWord(text, [&](size_t, size_t) { ++words; });
  XQ b = phrase(kBody, toks, words);
  return {scaled(phrase(kTitle, toks, words), title),
          scaled(phrase(kHeadings, toks, words), headings), body == 1 ? b : scaled(b, body)};
}

XQ Builder::phrases(std::string_view text, double title, double headings, double body) {
  return disjunction(phraseParts(text, title, headings, body));
}

std::optional<Built> Builder::build(Strength s, const Query& q) {
  std::optional<Plan> p = plan(s, q);
  if (!p) return std::nullopt;
  auto termQuery = [&](const TermPlan& t) {
    std::vector<XQ> alts = {scaled(match(kTitle, Analyzer::kDocsEn, t.word), 3),
                            scaled(match(kHeadings, Analyzer::kDocsEn, t.word), 2),
                            match(kBody, Analyzer::kDocsEn, t.word)};
    if (cache != nullptr && t.distance > 0) {
      addCorrections(t);
      alts.push_back(fuzzy(kTitleRaw, cache->title, t.word, t.distance));
      alts.push_back(scaled(fuzzy(kHeadingsRaw, cache->headings, t.word, t.distance), 0.7));
      alts.push_back(scaled(fuzzy(kBodyRaw, cache->body, t.word, t.distance), 0.3));
    }
    if (cache != nullptr && t.prefix) {
      addCompletions(t);
      marks_.prefixes.push_back(t.prefix->prefix);
      alts.push_back(prefixAlternative(kTitleRaw, cache->title, *t.prefix, 0.8));
      alts.push_back(prefixAlternative(kHeadingsRaw, cache->headings, *t.prefix, 0.5));
      alts.push_back(prefixAlternative(kBodyRaw, cache->body, *t.prefix, 0.2));
    }
    return disjunction(alts);
  };
  std::vector<XQ> required;
  const Synonyms* syn =
      q.WithSynonyms != nullptr && !q.WithSynonyms->empty() ? q.WithSynonyms.get() : nullptr;
  std::vector<std::vector<std::string>> tokens;
  if (syn != nullptr) {
    for (const TermPlan& t : p->terms) tokens.push_back(rawTokens(t.word));
  }
  for (size_t i = 0; i < p->terms.size();) {
    // The longest run of words from here that is a member of a group.
    size_t span = 0;
    const std::vector<std::string>* others = nullptr;
    if (syn != nullptr) {
      std::string key;
      size_t count = 0;
      for (size_t j = i; j < p->terms.size() && !tokens[j].empty(); ++j) {
        count += tokens[j].size();
        if (count > syn->MaxTokens()) break;
        for (const std::string& tok : tokens[j]) {
          if (!key.empty()) key.push_back(' ');
          key += tok;
        }
        if (const auto* found = syn->Alternatives(key)) {
          span = j - i + 1;
          others = found;
        }
      }
    }
    if (span == 0) {
      required.push_back(termQuery(p->terms[i]));
      ++i;
      continue;
    }
    // The words as typed, all of them, or one of the members that mean the same.
    std::vector<XQ> typed;
    for (size_t k = i; k < i + span; ++k) typed.push_back(termQuery(p->terms[k]));
    std::vector<XQ> options = {conjunction(typed)};
    for (const std::string& other : *others) {
      if (rawTokens(other).size() == 1) {
        options.push_back(disjunction({scaled(match(kTitle, Analyzer::kDocsEn, other), 3),
                                       scaled(match(kHeadings, Analyzer::kDocsEn, other), 2),
                                       match(kBody, Analyzer::kDocsEn, other)}));
      } else {
        options.push_back(phrases(other, 3, 2, 1));
      }
    }
    required.push_back(disjunction(options));
    i += span;
  }
  for (const std::string& ph : p->phrases) required.push_back(phrases(ph, 3, 2, 1));
  XQ query = s == Strength::kPartial ? disjunction(required) : conjunction(required);
  std::vector<XQ> filters;
  for (const Filter& f : p->filters) {
    std::string_view prefix = f.field == Filter::kPV        ? kPV
                              : f.field == Filter::kProduct ? kProduct
                                                            : kBook;
    filters.emplace_back(keywordTerm(prefix, f.value));
  }
  if (q.Within) filters.push_back(ScopeQuery(*q.Within));
  if (!filters.empty()) query = XQ(XQ::OP_FILTER, query, conjunction(filters));
  // The weights that only add to the score, each in a level of its own: Xapian's matcher, given
  // one disjunction of phrases and other terms as the optional part, sometimes leaves out a
  // phrase's weight, and which pages lose it depends on the order of the document numbers.
  std::vector<XQ> extras = phraseParts(p->boostPhrase, 6, 4, 2);
  if (db != nullptr) {
    extras.push_back(identifiers(*p));
    // In the last resort the words a page has decide, not a title that some of them cover.
    if (s != Strength::kPartial) extras.push_back(named(*p));
  }
  for (XQ& x : extras) {
    if (!x.empty()) query = XQ(XQ::OP_AND_MAYBE, query, x);
  }
  return Built{query, std::move(marks_), std::move(positional_)};
}

}  // namespace tessary::search
