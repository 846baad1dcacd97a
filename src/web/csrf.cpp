// Cross-site request forgery protection: the origin check and the per-session token.
#include <utility>

#include "core/crypto.h"
#include "core/log.h"
#include "core/url.h"
#include "web/context.h"
#include "web/handlers.h"

namespace tessary::web {
namespace {

// The request comes from this site: its Origin (or, without one, its Referer) names exactly the
// host and port the request was sent to, or, when the site has a public origin (behind a proxy
// that rewrites Host), that origin's scheme, host and port.
bool sameOrigin(const http::Request& r, const std::string& publicOrigin) {
  std::string source = r.Header("Origin");
  if (source.empty()) source = r.Header("Referer");
  if (source.empty()) return false;
  auto url = core::URL::Parse(source);
  // An empty host never matches: "null" or a relative Referer must not pass for a request that
  // itself came without a Host header.
  if (!url.has_value() || url->host.empty()) return false;
  if (!publicOrigin.empty()) {
    auto site = core::URL::Parse(publicOrigin);
    return site.has_value() && url->scheme == site->scheme && url->host == site->host;
  }
  return url->host == r.Host();
}

}  // namespace

std::string Handlers::CSRFToken(std::string_view session_id) const {
  return core::HexEncode(core::HMACSHA256(csrfSecret_, session_id));
}

bool Handlers::validCSRFToken(std::string_view session_id, std::string_view token) const {
  const std::string want = CSRFToken(session_id);
  if (want.size() != token.size()) return false;
  return core::ConstantTimeEqual(want, token);
}

std::string Handlers::csrfTokenFor(const http::Request& r) const {
  auto id = sessionIDFromContext(r);
  return id ? CSRFToken(*id) : std::string();
}

bool Handlers::allowOrigin(http::ResponseWriter& w, const http::Request& r) const {
  if (sameOrigin(r, PublicOrigin)) return true;
  core::log::Warn("csrf: origin/referer not allowed", {{"method", r.Method()},
                                                       {"path", r.Path()},
                                                       {"origin", r.Header("Origin")},
                                                       {"referer", r.Header("Referer")},
                                                       {"remote_addr", r.RemoteAddr()}});
  refuseRequest(w, r, 403, "origin not allowed");
  return false;
}

http::Handler Handlers::OriginMiddleware(http::Handler next) const {
  return [this, next = std::move(next)](http::ResponseWriter& w, http::Request& r) {
    const std::string& method = r.Method();
    if (method == "GET" || method == "HEAD" || method == "OPTIONS") return next(w, r);
    if (allowOrigin(w, r)) next(w, r);
  };
}

http::Handler Handlers::CSRFMiddleware(http::Handler next) const {
  return [this, next = std::move(next)](http::ResponseWriter& w, http::Request& r) {
    const std::string& method = r.Method();
    if (method == "GET" || method == "HEAD" || method == "OPTIONS") return next(w, r);

    if (!allowOrigin(w, r)) return;

    auto id = sessionIDFromContext(r);
    if (!id) {
      core::log::Warn("csrf: no session for mutating request",
                      {{"method", method}, {"path", r.Path()}, {"remote_addr", r.RemoteAddr()}});
      return refuseRequest(w, r, 403, "no session");
    }

    std::string token = r.Header("X-CSRF-Token");
    if (token.empty()) token = r.FormValue("csrf_token");
    if (token.empty() || !validCSRFToken(*id, token)) {
      core::log::Warn("csrf: invalid or missing token",
                      {{"method", method}, {"path", r.Path()}, {"remote_addr", r.RemoteAddr()}});
      return refuseRequest(w, r, 403, "invalid csrf token");
    }
    next(w, r);
  };
}

}  // namespace tessary::web
