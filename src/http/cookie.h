// Set-Cookie: the Cookie a handler sends and its header value.
//
//   http::SetCookie(w, {.name = "tessary_session", .value = id, .path = "/", .http_only = true});
#pragma once

#include <optional>
#include <string>

#include "core/timefmt.h"
#include "http/response.h"

namespace tessary::http {

enum class SameSite { kDefault, kLax, kStrict, kNone };

struct Cookie {
  std::string name;
  std::string value;
  std::string path;                   // "" leaves Path out
  std::string domain;                 // "" leaves Domain out
  std::optional<core::Time> expires;  // Expires as an HTTP date in GMT when set
  int max_age = 0;                    // 0: no Max-Age; below 0: "Max-Age=0" (delete); else seconds
  bool http_only = false;
  bool secure = false;
  SameSite same_site = SameSite::kDefault;  // kDefault leaves SameSite out

  // The Set-Cookie value: "name=value; Path=/; Domain=d; Expires=Sun, 06 Nov 1994 08:49:37 GMT;
  // Max-Age=3600; HttpOnly; Secure; SameSite=Lax" (parts left out when unset). A value with a
  // space or comma is double-quoted; bytes not allowed in a cookie value are dropped. "" when the
  // name is not a valid token.
  std::string String() const;
};

// Adds a Set-Cookie header for `c` (nothing when the cookie's name is invalid).
void SetCookie(ResponseWriter& w, const Cookie& c);
}  // namespace tessary::http
