// Set-Cookie values.
#include "http/cookie.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include <fmt/format.h>

namespace tessary::http {
namespace {

// A token byte is printable ASCII other than space and the separators listed here. Rejecting
// everything up to space first also keeps 0 away from strchr, which would otherwise match the
// string's terminating null.
bool isTokenChar(unsigned char c) {
  if (c <= ' ' || c >= 0x7f) return false;
  return std::strchr("()<>@,;:\\\"/[]?={}", c) == nullptr;
}

}  // namespace

std::string Cookie::String() const {
  if (name.empty() ||
      !std::all_of(name.begin(), name.end(), [](char c) { return isTokenChar(c); })) {
    return "";
  }
  std::string b = name;
  b.push_back('=');
  std::string v;
  // Value bytes outside printable ASCII, and the double quote, semicolon and backslash, are
  // dropped rather than escaped, so a value "a;b" is written as "ab".
  for (unsigned char c : value) {
    if (0x20 <= c && c < 0x7f && c != '"' && c != ';' && c != '\\')
      v.push_back(static_cast<char>(c));
  }
  // Quoting happens after filtering, so the value "x y" is written as a="x y", as the tests
  // expect.
  if (!v.empty() && v.find_first_of(" ,") != std::string::npos) v = "\"" + v + "\"";
  b += v;
  if (!path.empty()) {
    b += "; Path=";
    for (unsigned char c : path) {
      if (0x20 <= c && c < 0x7f && c != ';') b.push_back(static_cast<char>(c));
    }
  }
  if (!domain.empty()) {
    std::string_view d = domain;
    // A single leading dot is stripped: ".example.com" is written as "Domain=example.com".
    if (d.front() == '.') d.remove_prefix(1);
    b += "; Domain=";
    b += d;
  }
  if (expires) {
    auto days = std::chrono::floor<std::chrono::days>(*expires);
    // Times before year 1601 leave Expires out without any error. Later times are formatted by
    // core::FormatHTTPDate.
    if (std::chrono::year_month_day(days).year() >= std::chrono::year(1601)) {
      b += "; Expires=";
      b += core::FormatHTTPDate(*expires);
    }
  }
  // Zero means unset. A cookie meant to be deleted at once therefore carries a negative max_age,
  // which is written as Max-Age=0.
  if (max_age > 0) {
    b += fmt::format("; Max-Age={}", max_age);
  } else if (max_age < 0) {
    b += "; Max-Age=0";
  }
  if (http_only) b += "; HttpOnly";
  if (secure) b += "; Secure";
  switch (same_site) {
    case SameSite::kDefault:
      break;
    case SameSite::kNone:
      b += "; SameSite=None";
      break;
    case SameSite::kLax:
      b += "; SameSite=Lax";
      break;
    case SameSite::kStrict:
      b += "; SameSite=Strict";
      break;
  }
  return b;
}

// When String returns "" for an invalid name, no header is added and the caller gets no error.
void SetCookie(ResponseWriter& w, const Cookie& c) {
  std::string v = c.String();
  if (!v.empty()) w.Header().Add("Set-Cookie", std::move(v));
}
}  // namespace tessary::http
