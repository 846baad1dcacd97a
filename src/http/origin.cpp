#include "http/origin.h"

namespace tessary::http {

std::string OriginFrom(std::string_view host, bool tls, std::string_view forwarded_proto) {
  std::string scheme;
  if (forwarded_proto == "http" || forwarded_proto == "https") {
    scheme = forwarded_proto;
  } else {
    scheme = tls ? "https" : "http";
  }
  return scheme + "://" + std::string(host);
}

}  // namespace tessary::http
