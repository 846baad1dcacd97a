/*
 * Turns a search text into the builder's decisions. parseText splits it into terms and phrases
 * using quotedPieces, incompleteTerm picks the last word as a prefix, and fuzzyDistance sets how
 * many edits each term allows. plan combines these with the product, version and book filters and
 * the dotted-identifier qualifiers. Outcome labels a finished search. The functions keep no state.
 */
#include "search/query.h"

#include <algorithm>

#include "core/unicode.h"
#include "search/analysis.h"
#include "search/index.h"
#include "search/pieces.h"
#include "search/query_build.h"

namespace tessary::search {
namespace {

// The last code point of `s`, or kInvalidCodePoint.
char32_t lastCodePoint(std::string_view s) {
  if (s.empty()) return core::kInvalidCodePoint;
  size_t i = s.size() - 1;
  // A UTF-8 sequence is at most 4 bytes, so the walk back over continuation bytes stops after 3.
  size_t stop = s.size() >= 4 ? s.size() - 4 : 0;
  while (i > stop && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
  auto [cp, n] = core::DecodeUTF8(s.substr(i));
  // The decoded sequence must reach the end; e.g. a trailing C3 A9 decodes from i = size-2 with n
  // = 2, while a cut sequence yields kInvalidCodePoint.
  if (i + n != s.size()) return core::kInvalidCodePoint;
  return cp;
}

void addQualifier(std::vector<std::string>& out, std::string q) {
  while (!q.empty() && (q.back() == '.' || q.back() == '_' || q.back() == '-')) q.pop_back();
  if (q.empty() || std::find(out.begin(), out.end(), q) != out.end()) return;
  out.push_back(std::move(q));
}

}  // namespace

std::string_view Outcome(const core::Error* err, const Result& res) {
  // An error decides the label whatever the result holds.
  if (err != nullptr) return err->Is(ErrIndexUnavailable) ? "unavailable" : "error";
  if (res.Total == 0) return "none";
  if (res.Fuzzy || res.Partial) return "approximate";
  return "hits";
}

std::string_view Outcome(const core::Result<Result>& res) {
  if (!res) return Outcome(&res.error(), Result{});
  return Outcome(nullptr, *res);
}

ParsedText parseText(std::string_view text) {
  ParsedText out;
  std::string word;
  std::vector<std::string_view> open;  // the words of the open phrase
  bool phrase = false;
  auto end = [&] {
    // Inside a phrase, spaces are appended to word, so trimming removes only the spaces at the
    // phrase's ends.
    std::string_view w = core::TrimSpace(word);
    if (!w.empty()) (phrase ? out.phrases : out.terms).emplace_back(w);
    word.clear();
  };
  for (const TextPiece& p : quotedPieces(text)) {
    switch (p.kind) {
      case TextPiece::kQuote:
        end();
        phrase = !phrase;
        // open holds only the words of the phrase opened by this quote.
        open.clear();
        break;
      case TextPiece::kSpace:
        if (phrase) {
          word.append(p.text);
        } else {
          end();
        }
        break;
      case TextPiece::kWord:
        word.append(p.text);
        if (phrase) open.push_back(p.text);
        break;
    }
  }
  // Unbalanced quote: e.g. `a "b c` gives terms a, b, c and no phrase; the joined phrase text is
  // dropped.
  if (phrase) {
    out.terms.insert(out.terms.end(), open.begin(), open.end());
  } else {
    end();
  }
  return out;
}

int fuzzyDistance(std::string_view word) {
  size_t count = 0, i = 0;
  while (i < word.size()) {
    auto [cp, n] = core::DecodeUTF8(word.substr(i));
    if (n == 0) n = 1;
    // Any decimal digit allows no edits.
    if (cp != core::kInvalidCodePoint && core::IsDigit(cp)) return 0;
    ++count;
    i += n;
  }
  // Counts code points, an undecodable byte as one: "index" (5) allows 1 edit, "configuration"
  // (13) allows 2.
  if (count <= 3) return 0;
  if (count <= 9) return 1;
  return 2;
}

bool searchable(std::string_view word) {
  bool any = false;
  ForEachToken(Analyzer::kDocsEn, word, [&](const Token&) { any = true; });
  return any;
}

std::vector<std::string> rawTokens(std::string_view word) {
  return Terms(Analyzer::kDocsRaw, word);
}

std::optional<Incomplete> incompleteTerm(std::string_view text) {
  char32_t last = lastCodePoint(text);
  if (text.empty() || last == '"' || (last != core::kInvalidCodePoint && core::IsSpace(last))) {
    return std::nullopt;
  }
  ParsedText parsed = parseText(text);
  if (parsed.terms.empty()) return std::nullopt;
  const std::string& w = parsed.terms.back();
  // The last term must be the very tail of the text to be treated as still being typed.
  if (!text.ends_with(w)) return std::nullopt;
  std::vector<std::string> tokens = rawTokens(w);
  if (tokens.empty()) return std::nullopt;
  Incomplete inc;
  // The word's last raw token is the prefix; its earlier raw tokens are kept as preceding, and a
  // prefix under 3 code points gives none.
  inc.prefix = std::move(tokens.back());
  tokens.pop_back();
  if (core::CodePointCount(inc.prefix) < 3) return std::nullopt;
  inc.preceding = std::move(tokens);
  return inc;
}

bool canBeTolerant(std::string_view text) {
  for (const std::string& t : parseText(text).terms) {
    if (fuzzyDistance(t) > 0) return true;
  }
  return incompleteTerm(text).has_value();
}

std::optional<Plan> plan(Strength s, const Query& q) {
  ParsedText parsed = parseText(q.Text);
  std::vector<std::string> kept;
  for (std::string& t : parsed.terms) {
    // Terms from which the docs_en analyser produces no token are dropped.
    if (searchable(t)) kept.push_back(std::move(t));
  }
  if (kept.empty() && parsed.phrases.empty()) return std::nullopt;
  std::optional<Incomplete> inc;
  if (s != Strength::kExact) inc = incompleteTerm(q.Text);
  // Every word costs the index a lookup per field; a text of hundreds of words is searched by
  // its first kMaxQueryWords words and phrases (and its last word is then no prefix).
  if (kept.size() > kMaxQueryWords) {
    kept.resize(kMaxQueryWords);
    // After cutting, the last kept term is no longer the typed last word, so it cannot be a
    // prefix.
    inc.reset();
  }
  if (kept.size() + parsed.phrases.size() > kMaxQueryWords) {
    // Phrases take only the remaining room: e.g. 250 kept terms and 10 phrases leave 6 phrases;
    // kept is at most kMaxQueryWords here, so the subtraction cannot wrap.
    parsed.phrases.resize(kMaxQueryWords - kept.size());
  }

  Plan p;
  for (size_t i = 0; i < kept.size(); ++i) {
    TermPlan t;
    t.word = kept[i];
    if (s != Strength::kExact) t.distance = fuzzyDistance(kept[i]);
    if (inc && i + 1 == kept.size()) t.prefix = inc;
    t.identifiers = Identifiers(kept[i], /*shorter=*/false);
    for (const std::string& id : t.identifiers) {
      // For "os.path.join", each dot adds a leading part ("os", "os.path"); the next line adds the
      // whole identifier, giving shortest first.
      for (size_t dot = id.find('.'); dot != std::string::npos; dot = id.find('.', dot + 1)) {
        addQualifier(p.qualifiers, id.substr(0, dot));
      }
      if (id.find('.') != std::string::npos) addQualifier(p.qualifiers, id);
    }
    p.terms.push_back(std::move(t));
  }
  p.phrases = std::move(parsed.phrases);
  for (const std::string& w : kept) {
    if (!p.boostPhrase.empty()) p.boostPhrase += ' ';
    p.boostPhrase += w;
  }
  for (const std::string& w : p.phrases) {
    if (!p.boostPhrase.empty()) p.boostPhrase += ' ';
    p.boostPhrase += w;
  }
  // A Version is used only with a Product, as one "product/version" filter.
  if (!q.Product.empty()) {
    if (!q.Version.empty()) {
      p.filters.push_back({Filter::kPV, q.Product + "/" + q.Version});
    } else {
      p.filters.push_back({Filter::kProduct, q.Product});
    }
  }
  if (!q.Book.empty()) p.filters.push_back({Filter::kBook, q.Book});
  return p;
}

}  // namespace tessary::search
