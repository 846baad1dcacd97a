/*
 * Joins scheme and host into an origin, and appends a query-escaped guest code to it; the host is
 * used exactly as given.
 */
#include "services/requrl.h"

#include "core/url.h"

namespace tessary::services {

std::string OriginFrom(std::string_view host, bool tls, std::string_view forwarded_proto) {
  std::string scheme;
  // Exact match only: "HTTPS" or an empty header falls back to the TLS flag.
  if (forwarded_proto == "http" || forwarded_proto == "https") {
    scheme = forwarded_proto;
  } else {
    scheme = tls ? "https" : "http";
  }
  return scheme + "://" + std::string(host);
}

std::string GuestRedeemURLFrom(std::string_view origin, std::string_view code) {
  return std::string(origin) + "/guest?code=" + core::QueryEscape(code);
}

}  // namespace tessary::services
