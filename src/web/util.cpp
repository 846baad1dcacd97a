#include "web/util.h"

#include "core/log.h"
#include "core/url.h"

namespace tessary::web {

void setPageHeaders(http::ResponseWriter& w) {
  http::HeaderMap& h = w.Header();
  h.Set("X-Content-Type-Options", "nosniff");
  h.Set("X-Frame-Options", "DENY");
  h.Set("Referrer-Policy", "same-origin");
  h.Set("Content-Security-Policy", std::string(kContentSecurityPolicy));
  h.Set("Cache-Control", "no-store");
}

void renderStatus(http::ResponseWriter& w, const http::Request& r, int status,
                  const Component& component) {
  setPageHeaders(w);
  w.Header().Set("Content-Type", "text/html; charset=utf-8");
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
  return r.Header("HX-Request") == "true" && r.Header("HX-History-Restore-Request") != "true";
}

std::string safeNext(std::string_view next) {
  if (next.empty() || next[0] != '/') return "/";
  if (next.size() > 1 && (next[1] == '/' || next[1] == '\\')) return "/";
  return std::string(next);
}

std::string safeNextEscaped(std::string_view next) { return core::QueryEscape(safeNext(next)); }

std::string itoa(int64_t n) { return std::to_string(n); }

}  // namespace tessary::web
