// The request's own origin and the absolute link that redeems a guest code.
//
//   Origin(r)                   "https://docs.example.com:8443"
//   GuestRedeemURL(r, code)     "https://docs.example.com:8443/guest?code=7K3QZ-M9XTB-2HW4R-PDN6C"
//
// The scheme is "X-Forwarded-Proto" when it is exactly "http" or "https", else "https" for a TLS
// connection and "http" otherwise; the host is the request's Host as received (no forwarded host
// is consulted). Pure functions.
#pragma once

#include <string>
#include <string_view>

#include "http/request.h"

namespace tessary::services {

// The origin from the parts of a request.
std::string OriginFrom(std::string_view host, bool tls, std::string_view forwarded_proto);
// `origin` + "/guest?code=" + the code as a query component.
std::string GuestRedeemURLFrom(std::string_view origin, std::string_view code);

inline std::string Origin(const http::Request& r) {
  return OriginFrom(r.Host(), r.TLS(), r.Header("X-Forwarded-Proto"));
}

inline std::string GuestRedeemURL(const http::Request& r, std::string_view code) {
  return GuestRedeemURLFrom(Origin(r), code);
}

}  // namespace tessary::services
