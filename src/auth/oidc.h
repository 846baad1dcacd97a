// OIDCProvider: login through an outside OpenID Connect provider (Authelia, say).
//
// The authorisation code flow with PKCE (S256). At start, discovery reads the provider's
// well-known configuration (its issuer must equal the configured one). A login then runs in two
// halves: AuthCodeURL sends the browser to the provider with a state and a code challenge; on
// its return Login exchanges the code (with the code verifier) at the token endpoint, verifies
// the ID token against the provider's published keys (JWKS), and reads the user from the
// userinfo endpoint, whose subject must equal the ID token's:
//
//   auto oidc = auth::NewOIDCProvider(ctx, issuer, client_id, client_secret, redirect_url);
//   std::string url = (*oidc)->AuthCodeURL(state, verifier);
//   auto user = (*oidc)->Login(req.Context(), code, verifier);
//
// Client authentication at the token endpoint is detected: HTTP Basic first, then the client
// credentials in the form, and the style that worked is kept. Requests to the provider have a
// total time-out and verify TLS certificates. Claims (email, name, groups) come from the
// userinfo response only. Users are cached per access token until the token expires (5 minutes
// when the token response gives no expiry).
//
// All methods are safe to call from several threads; no lock is held across a network call.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "auth/auth.h"
#include "core/context.h"
#include "core/env.h"
#include "core/error.h"
#include "core/timefmt.h"

namespace tessary::auth {

struct OIDCOptions {
  // Total time limit of each request to the provider. Default 10 s.
  std::chrono::milliseconds http_timeout{10000};
  // The clock of ID token expiry and of the user-info cache. Default: the system's.
  core::Env* env = &core::SystemEnv();
};

// What discovery found (the members of the provider's configuration document we use).
struct OIDCEndpoints {
  std::string issuer;
  std::string authorization_endpoint;
  std::string device_authorization_endpoint;
  std::string token_endpoint;
  std::string userinfo_endpoint;
  std::string jwks_uri;
  // The ID token algorithms accepted: those the document announces that we can verify, else
  // "RS256".
  std::vector<std::string> signing_algs;
};

class OIDCProvider {
 public:
  ~OIDCProvider();
  OIDCProvider(const OIDCProvider&) = delete;
  OIDCProvider& operator=(const OIDCProvider&) = delete;

  // The authorisation endpoint with response_type "code", the client id, the redirect URL, the
  // scopes "openid profile email groups", `state`, and the S256 challenge of `verifier`.
  std::string AuthCodeURL(std::string_view state, std::string_view verifier) const;

  // Exchanges `code` and returns the user. Errors: "exchange oidc code: ...", "token response
  // has no id_token", "verify oidc token: ...", "fetch oidc userinfo: ...", "userinfo subject
  // <sub> does not match id token subject <sub>" (both subjects in core::Quote form), "parse oidc
  // userinfo claims: ...".
  Result<User> Login(const core::Context& ctx, std::string_view code, std::string_view verifier);

  const OIDCEndpoints& Endpoints() const { return endpoints_; }

 private:
  struct Impl;
  struct TokenResponse;
  OIDCProvider() = default;
  friend Result<std::unique_ptr<OIDCProvider>> NewOIDCProvider(
      const core::Context& ctx, const std::string& issuer_url, const std::string& client_id,
      const std::string& client_secret, const std::string& redirect_url, OIDCOptions options);

  core::Time now() const;
  Result<TokenResponse> exchange(const core::Context& ctx, std::string_view code,
                                 std::string_view verifier);
  Result<std::string> verifyIDToken(const core::Context& ctx, std::string_view raw);
  Result<User> userInfo(const core::Context& ctx, const TokenResponse& token,
                        const std::string& id_subject);

  struct cachedUserInfo {
    User user;
    core::Time expiresAt;
  };

  OIDCEndpoints endpoints_;
  std::string client_id_;
  std::string client_secret_;
  std::string redirect_url_;
  std::vector<std::string> scopes_;
  OIDCOptions options_;
  std::unique_ptr<Impl> impl_;  // HTTP client, JWKS cache, detected client authentication

  std::mutex mu_;                                // guards cache_
  std::map<std::string, cachedUserInfo> cache_;  // access token -> user
};

// Runs discovery on `issuer_url` (cancelled with `ctx`) and returns the provider. On failure
// logs "oidc discovery failed" and returns "discover oidc provider: ..."; on success logs
// "oidc discovery succeeded".
Result<std::unique_ptr<OIDCProvider>> NewOIDCProvider(
    const core::Context& ctx, const std::string& issuer_url, const std::string& client_id,
    const std::string& client_secret, const std::string& redirect_url, OIDCOptions options = {});

}  // namespace tessary::auth
