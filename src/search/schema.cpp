#include "search/schema.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/crypto.h"
#include "core/strings.h"
#include "core/unicode.h"
#include "search/analysis.h"

namespace tessary::search {

std::string gapTerm(std::string_view field) {
  return std::string(field == "T:" ? kTitleGap : field == "H:" ? kHeadingsGap : kBodyGap);
}

std::vector<std::string> titleWords(std::string_view text) {
  std::vector<std::string> out;
  for (std::string& t : Terms(Analyzer::kDocsEn, text)) {
    if (std::all_of(t.begin(), t.end(), [](char c) { return core::IsASCIIDigit(c); })) continue;
    if (std::find(out.begin(), out.end(), t) == out.end()) out.push_back(std::move(t));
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
  if (prefix.size() + value.size() <= kMaxTermBytes) return cat(prefix, value);
  return fmt::format("{}{}#{}", prefix, value.substr(0, 180),
                     core::HexEncode(core::SHA256(value)).substr(0, 32));
}

std::string valid(std::string_view s) {
  return core::ValidUTF8(s) ? std::string(s) : core::ToValidUTF8(s);
}

}  // namespace tessary::search
