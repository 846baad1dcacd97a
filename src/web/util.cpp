/*
 * Shared plumbing for the website handlers: the fixed security headers of each HTML answer,
 * writing a rendered component under a status, logging a failure and answering 500, telling a
 * partial-update request from a full one, vetting a login's return path, and small parsing and
 * formatting helpers. renderStatus calls setPageHeaders first, so every rendered page carries the
 * same headers.
 */
#include "web/util.h"

#include <charconv>

#include "core/log.h"
#include "core/strings.h"
#include "core/unicode.h"
#include "core/url.h"

namespace tessary::web {

void setPageHeaders(http::ResponseWriter& w) {
  http::HeaderMap& h = w.Header();
  h.Set("X-Content-Type-Options", "nosniff");
  h.Set("X-Frame-Options", "DENY");
  if (!h.Has("Referrer-Policy")) h.Set("Referrer-Policy", "same-origin");  // unless stricter
  h.Set("Content-Security-Policy", std::string(kContentSecurityPolicy));
  h.Set("Cache-Control", "no-store");
}

void renderStatus(http::ResponseWriter& w, const http::Request& r, int status,
                  const Component& component) {
  setPageHeaders(w);
  w.Header().Set("Content-Type", "text/html; charset=utf-8");
  // Headers and status go out before the component renders, so a failed render cannot become an
  // error status; whatever was written up to the failure is still sent.
  w.WriteHeader(status);
  views::Html out(r.Context());
  auto done = component(out);
  w.Write(out.str());
  if (!done) {
    core::log::Error("render template", {{"path", r.Path()}, {"error", done.error()}});
  }
}

void serverError(http::ResponseWriter& w, const http::Request& r, std::string_view message,
                 const Error& err) {
  core::log::Error(message, {{"path", r.Path()}, {"method", r.Method()}, {"error", err}});
  http::Error(w, message, 500);
}

bool isPartial(const http::Request& r) {
  // A history restore is answered with the whole page even though it also carries HX-Request.
  return r.Header("HX-Request") == "true" && r.Header("HX-History-Restore-Request") != "true";
}

namespace {

// Control characters and white space, which browsers drop from a URL ("/\t/x" is "//x") or
// which have no place in a path; also percent-encoded (other than "%20"), since a value may be
// decoded once more on its way back.
bool hasControlOrSpace(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c <= 0x20 || c == 0x7f) return true;
    // The bound makes sure both hex digits exist. "%0A" decodes to 10 and is refused; "%20"
    // decodes to 32, which is not below 0x20, so it passes; a "%" without two following digits is
    // left alone.
    if (c == '%' && i + 2 < s.size() && core::IsASCIIHex(s[i + 1]) && core::IsASCIIHex(s[i + 2])) {
      int decoded = core::HexValue(s[i + 1]) * 16 + core::HexValue(s[i + 2]);
      if (decoded < 0x20 || decoded == 0x7f) return true;
    }
  }
  return false;
}

}  // namespace

std::string safeNext(std::string_view next) {
  if (next.empty() || next[0] != '/') return "/";
  // Both "//host" and "/\host" are read by browsers as an address on another host, so they fall
  // back to "/".
  if (next.size() > 1 && (next[1] == '/' || next[1] == '\\')) return "/";
  if (hasControlOrSpace(next)) return "/";
  return std::string(next);
}

std::string safeNextEscaped(std::string_view next) { return core::QueryEscape(safeNext(next)); }

std::string itoa(int64_t n) { return std::to_string(n); }

std::string firstCodePoints(std::string_view s, size_t n) {
  size_t i = 0;
  for (size_t count = 0; i < s.size() && count < n; ++count) {
    auto [cp, size] = core::DecodeUTF8(s.substr(i));
    // A reported size of zero still advances one byte, so the loop always ends. For "héllo" with n
    // 2: "h" takes 1 byte, "é" takes 2, i ends at 3 and the result is "hé".
    i += size == 0 ? 1 : size;
  }
  return std::string(s.substr(0, i));
}

std::string forwardedFor(const http::Request& r) {
  std::string all;
  for (const auto& line : r.Headers().Values("X-Forwarded-For")) {
    if (!all.empty()) all += ",";
    all += line;
  }
  return all;
}

std::string invalidInputMessage(const Error& err) {
  std::string text = err.Message();
  constexpr std::string_view kPrefix = "invalid input: ";
  if (text.starts_with(kPrefix)) text.erase(0, kPrefix.size());
  return text;
}

int64_t positiveOr(std::string_view raw, int64_t fallback) {
  int64_t n = 0;
  auto [end, ec] = std::from_chars(raw.data(), raw.data() + raw.size(), n);
  // Empty text, a leading sign other than "-" or a space, trailing characters, values beyond int64
  // and anything below 1 all give fallback: "12" gives 12, while "12a", "0" and "-3" give
  // fallback.
  if (ec != std::errc() || end != raw.data() + raw.size() || n < 1) return fallback;
  return n;
}

}  // namespace tessary::web
