// The origin a request was addressed to, as a browser would write it back:
//
//   Origin(r)    "https://docs.example.com:8443"
//
// The scheme is "X-Forwarded-Proto" when it is exactly "http" or "https", else "https" for a TLS
// connection and "http" otherwise; the host is the request's Host as received (no forwarded host
// is consulted). Pure functions.
#pragma once

#include <string>
#include <string_view>

#include "http/request.h"

namespace tessary::http {

// The origin from the parts of a request.
std::string OriginFrom(std::string_view host, bool tls, std::string_view forwarded_proto);

inline std::string Origin(const Request& r) {
  return OriginFrom(r.Host(), r.TLS(), r.Header("X-Forwarded-Proto"));
}

}  // namespace tessary::http
