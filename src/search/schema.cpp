/*
 * Builds the term strings of the index layout: a field's gap term, a title's distinct words and
 * keyword terms that fit Xapian's length limit. titleWords runs the raw analyser once to spot a
 * leading numbering label, then skips that label and digit-only terms in the English analysis.
 */
#include "search/schema.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/crypto.h"
#include "core/strings.h"
#include "core/unicode.h"
#include "search/analysis.h"

namespace tessary::search {

std::string gapTerm(std::string_view field) {
  // Any field other than T: or H: gets the body gap term.
  return std::string(field == "T:" ? kTitleGap : field == "H:" ? kHeadingsGap : kBodyGap);
}

namespace {

bool isNumbering(std::string_view w) {
  if (w.empty()) return false;
  if (std::all_of(w.begin(), w.end(), [](char c) { return core::IsASCIIDigit(c); })) return true;
  if (w.size() == 1 && core::IsASCIIAlpha(w[0])) return true;                      // Appendix F
  // Up to six letters drawn from i, v, x, l and c count as a Roman numeral; a lone ASCII letter
  // was accepted above as an appendix letter.
  return w.size() <= 6 && w.find_first_not_of("ivxlc") == std::string_view::npos;  // Part II
}

// Whether a title opens with the label of its numbering: "Chapter 31. Logical Replication",
// "Appendix F. Additional Supplied Modules", "Part II. The SQL Language".
bool labelled(std::string_view text) {
  // Only the first 64 bytes are analysed, and a label, a number and at least one further word are
  // required.
  std::vector<std::string> raw = Terms(Analyzer::kDocsRaw, text.substr(0, 64));
  if (raw.size() < 3 || !isNumbering(raw[1])) return false;
  return raw[0] == "chapter" || raw[0] == "part" || raw[0] == "appendix" || raw[0] == "section";
}

}  // namespace

std::vector<std::string> titleWords(std::string_view text) {
  std::vector<std::string> out;
  const bool label = labelled(text);
  for (Token& t : Analyze(Analyzer::kDocsEn, text)) {
    if (label && t.position == 0) continue;
    if (std::all_of(t.term.begin(), t.term.end(), [](char c) { return core::IsASCIIDigit(c); })) {
      continue;
    }
    if (std::find(out.begin(), out.end(), t.term) == out.end()) out.push_back(std::move(t.term));
  }
  return out;
}

std::string cat(std::string_view a, std::string_view b) {
  std::string s;
  s.reserve(a.size() + b.size());
  s.append(a);
  s.append(b);
  return s;
}

std::string keywordTerm(std::string_view prefix, std::string_view value) {
  // For example, a 3-byte prefix with a 300-byte value exceeds 245, so the term keeps 180 value
  // bytes, '#' and 32 hex digits of the value's SHA-256: 216 bytes.
  if (prefix.size() + value.size() <= kMaxTermBytes) return cat(prefix, value);
  return fmt::format("{}{}#{}", prefix, value.substr(0, 180),
                     core::HexEncode(core::SHA256(value)).substr(0, 32));
}

std::string valid(std::string_view s) {
  return core::ValidUTF8(s) ? std::string(s) : core::ToValidUTF8(s);
}

}  // namespace tessary::search
