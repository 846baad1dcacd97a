// Client: a small HTTP client over libcurl (http and https only, TLS certificates verified).
//
//   http::Client client({.timeout = std::chrono::seconds(3)});
//   auto resp = client.Get("http://localhost:8080/healthz");
//   if (!resp) return core::Wrap(resp.error(), "healthz request failed");
//   if (resp->status != 200) ...
//
//   auto tok = client.PostForm(token_url, {{"grant_type", "authorization_code"}, {"code", c}});
//   auto r = client.PostJSON(url, R"({"a":1})", {{"Authorization", "Bearer x"}});
//
// Transport failures, time-outs and cancellation are Error values naming the method and URL:
// `Get "http://localhost:8080/healthz": <reason>`; a time-out reads
// `Get "<url>": context deadline exceeded (Client.Timeout exceeded while awaiting headers)` and
// matches core::ErrDeadlineExceeded; a cancelled context `Get "<url>": context canceled`
// (core::ErrCanceled). Any HTTP status is a response, not an error. Redirects are not followed
// unless asked. A Client is cheap, immutable and safe to use from several threads at once (each
// call uses its own curl handle).
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "core/context.h"
#include "core/error.h"
#include "core/url.h"
#include "http/header.h"

namespace tessary::http {

struct ClientOptions {
  // Total time limit of one call (connect, send, wait, read the whole body). Default 30 s.
  std::chrono::milliseconds timeout{30000};
  // Follow up to 10 redirects (http/https only). Default off.
  bool follow_redirects = false;
  // A response body larger than this is an error. Default 64 MiB.
  size_t max_body_bytes = size_t{64} << 20;
  // User-Agent header unless the request sets one. Default "tessary".
  std::string user_agent = "tessary";
};

struct ClientRequest {
  std::string method = "GET";
  std::string url;
  HeaderMap headers;
  std::string body;
};

struct ClientResponse {
  int status = 0;
  HeaderMap headers;  // the final response's header fields
  std::string body;
};

class Client {
 public:
  explicit Client(ClientOptions options = {});

  // Sends `req`; the call also ends early when `ctx` is cancelled or passes its deadline.
  Result<ClientResponse> Do(const ClientRequest& req,
                            const core::Context& ctx = core::Context::Background()) const;

  Result<ClientResponse> Get(std::string_view url, HeaderMap headers = {},
                             const core::Context& ctx = core::Context::Background()) const;
  // POST with Content-Type application/x-www-form-urlencoded and `form.Encode()` as body.
  Result<ClientResponse> PostForm(std::string_view url, const core::Values& form,
                                  HeaderMap headers = {},
                                  const core::Context& ctx = core::Context::Background()) const;
  // POST with Content-Type application/json and `json` as body.
  Result<ClientResponse> PostJSON(std::string_view url, std::string json, HeaderMap headers = {},
                                  const core::Context& ctx = core::Context::Background()) const;

  const ClientOptions& Options() const { return options_; }

 private:
  ClientOptions options_;
};

}  // namespace tessary::http
