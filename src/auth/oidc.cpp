/*
 * Runs an OpenID Connect authorisation code login with PKCE against one provider. NewOIDCProvider
 * reads the provider's configuration document into endpoints_ before any other method can run.
 * Login then chains three steps: exchange trades the code for tokens, verifyIDToken checks the ID
 * token and yields its subject, and userInfo fetches the user and requires the same subject. Impl
 * holds the state shared across logins: an HTTP client with a time limit and a body limit, the
 * last fetched key set guarded by keys_mu, and the client authentication style that worked. The
 * provider itself keeps a per-access-token user cache under mu_.
 */
#include "auth/oidc.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <optional>

#include <nlohmann/json.hpp>

#include "auth/claims.h"
#include "auth/jwt.h"
#include "core/crypto.h"
#include "core/log.h"
#include "core/strings.h"
#include "core/unicode.h"
#include "core/url.h"
#include "http/client.h"
#include "http/response.h"

namespace tessary::auth {

namespace {

using Json = nlohmann::ordered_json;

// Algorithms we can verify an ID token with (asymmetric only: a provider's published keys).
constexpr std::string_view kVerifiableAlgs[] = {"RS256", "RS384", "RS512", "ES256", "ES384",
                                                "ES512", "PS256", "PS384", "PS512"};
// How long a cached user stays valid when the token response gives no usable expires_in.
constexpr auto kUserInfoDefaultLifetime = std::chrono::minutes(5);
// Clock skew allowed on an ID token's "nbf".
constexpr auto kNotBeforeLeeway = std::chrono::minutes(5);
// Answers from the provider are small documents; anything larger is refused.
constexpr size_t kMaxResponseBytes = size_t{1} << 20;

// kStyleUnknown means not yet detected: exchange then tries Basic, falls back to Post, and stores
// whichever answered with a 2xx.
enum AuthStyle : int { kStyleUnknown = 0, kStyleBasic = 1, kStylePost = 2 };

// An error-message status: the number followed by http::StatusText's text when it has one, or just
// the number when the text is empty.
std::string statusLine(int status) {
  std::string_view text = http::StatusText(status);
  return text.empty() ? std::to_string(status) : fmt::format("{} {}", status, text);
}

// A list of strings, each quoted as core::Quote does, space-separated in brackets: ["a" "b"].
std::string quoteList(const std::vector<std::string>& items) {
  // An empty list gives "[]"; a separator goes before every item but the first, so one item gives
  // ["a"].
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ' ';
    out += core::Quote(items[i]);
  }
  out += ']';
  return out;
}

// With exceptions off, malformed text yields a discarded value instead of throwing. Callers test
// is_object(), which is false for that value and also for arrays or scalars.
Json parseObject(std::string_view body) {
  Json doc = Json::parse(body, nullptr, /*allow_exceptions=*/false);
  return doc;
}

// Any 2xx counts as success.
bool isSuccess(int status) { return status >= 200 && status <= 299; }

// A token endpoint answer refusing the client's credentials (RFC 6749 section 5.2).
bool isClientAuthFailure(const http::ClientResponse& resp) {
  // A 401 counts whatever its body; any other status counts only when the body is a JSON object
  // whose "error" is "invalid_client".
  if (resp.status == 401) return true;
  const Json doc = Json::parse(resp.body, nullptr, /*allow_exceptions=*/false);
  if (!doc.is_object()) return false;
  auto it = doc.find("error");
  return it != doc.end() && it->is_string() && it->get<std::string>() == "invalid_client";
}

// Drops parameters after ';', trims spaces and folds case with core::FoldCase, so
// "application/jwt; charset=utf-8" becomes "application/jwt". Without a ';', find gives npos and
// the whole value is kept.
std::string mediaType(std::string_view content_type) {
  std::string_view mt = content_type.substr(0, content_type.find(';'));
  return core::FoldCase(core::TrimASCIISpace(mt));
}

}  // namespace

// Built first in NewOIDCProvider because discovery already needs its client; every later request
// shares that client's timeout and kMaxResponseBytes limit.
struct OIDCProvider::Impl {
  explicit Impl(std::chrono::milliseconds timeout)
      : client(http::ClientOptions{.timeout = timeout, .max_body_bytes = kMaxResponseBytes}) {}

  http::Client client;
  std::mutex keys_mu;                            // guards keys
  // Held through a shared_ptr, so a verifier keeps its own copy of the set while another thread
  // swaps in a newer one; the mutex guards only the pointer copy.
  std::shared_ptr<const std::vector<Jwk>> keys;  // the provider's keys as last fetched
  // Atomic because concurrent exchanges read and write it without a lock.
  std::atomic<int> auth_style{kStyleUnknown};    // client authentication that worked

  // `what` names the document in the error ("id token", "userinfo").
  Result<void> VerifySignature(const OIDCEndpoints& ep, const core::Context& ctx,
                               const ParsedJWS& jws, std::string_view what);
};

// Filled by exchange; verifyIDToken uses id_token, and userInfo uses access_token (also its cache
// key), token_type and expiry (the cache lifetime).
struct OIDCProvider::TokenResponse {
  std::string access_token;
  std::string token_type;
  std::optional<core::Time> expiry;
  std::optional<std::string> id_token;  // absent when missing or not a string
};

OIDCProvider::~OIDCProvider() = default;

// Token expiry, nbf and the user cache all read this clock, so a substituted core::Env controls
// every time check.
core::Time OIDCProvider::now() const { return options_.env->Now(); }

// ---- Discovery ---------------------------------------------------------------------------------

namespace {

// The fetch URL drops one trailing '/', but the comparison below uses the configured issuer
// exactly. An issuer given as X/ fetches X/.well-known/openid-configuration and then fails unless
// the document's issuer is also X/.
Result<OIDCEndpoints> discover(const http::Client& client, const core::Context& ctx,
                               const std::string& issuer) {
  std::string_view base = issuer;
  if (core::HasSuffix(base, "/")) base.remove_suffix(1);
  const std::string url = std::string(base) + "/.well-known/openid-configuration";
  auto resp = client.Get(url, {}, ctx);
  // Transport errors are returned bare; NewOIDCProvider adds the "discover oidc provider" prefix.
  if (!resp) return Fail(resp.error());
  // Only 200 is accepted here, not any 2xx.
  if (resp->status != 200) {
    return Fail(core::Errorf("{}: {}", statusLine(resp->status), resp->body));
  }
  const Json doc = parseObject(resp->body);
  if (!doc.is_object()) {
    return Fail(
        core::Error::New("oidc: failed to decode provider discovery object: not a JSON object"));
  }
  OIDCEndpoints ep;
  std::vector<std::string> algs;
  auto decoded = DecodeClaims(
      doc, {{.name = "issuer", .text = &ep.issuer},
            {.name = "authorization_endpoint", .text = &ep.authorization_endpoint},
            {.name = "device_authorization_endpoint", .text = &ep.device_authorization_endpoint},
            {.name = "token_endpoint", .text = &ep.token_endpoint},
            {.name = "userinfo_endpoint", .text = &ep.userinfo_endpoint},
            {.name = "jwks_uri", .text = &ep.jwks_uri},
            {.name = "id_token_signing_alg_values_supported", .list = &algs}});
  if (!decoded) {
    return Fail(core::Wrap(decoded.error(), "oidc: failed to decode provider discovery object"));
  }
  if (ep.issuer != issuer) {
    return Fail(core::Errorf(
        "oidc: issuer did not match the issuer returned by provider, expected {} got {}",
        core::Quote(issuer), core::Quote(ep.issuer)));
  }
  // Keeps the document's order and drops both duplicates and algorithms missing from
  // kVerifiableAlgs: ["HS256", "RS256", "RS256"] becomes ["RS256"].
  for (const std::string& a : algs) {
    if (std::find(std::begin(kVerifiableAlgs), std::end(kVerifiableAlgs), a) !=
            std::end(kVerifiableAlgs) &&
        std::find(ep.signing_algs.begin(), ep.signing_algs.end(), a) == ep.signing_algs.end()) {
      ep.signing_algs.push_back(a);
    }
  }
  // When nothing verifiable remains (the list is absent, empty or holds only other algorithms),
  // RS256 is assumed.
  if (ep.signing_algs.empty()) ep.signing_algs.push_back("RS256");
  return ep;
}

}  // namespace

// The constructor is private and this function is its friend. The remaining members are set only
// after discovery succeeds, and a failure returns no provider at all.
Result<std::unique_ptr<OIDCProvider>> NewOIDCProvider(
    const core::Context& ctx, const std::string& issuer_url, const std::string& client_id,
    const std::string& client_secret, const std::string& redirect_url, OIDCOptions options) {
  std::unique_ptr<OIDCProvider> p(new OIDCProvider());
  p->impl_ = std::make_unique<OIDCProvider::Impl>(options.http_timeout);
  auto ep = discover(p->impl_->client, ctx, issuer_url);
  if (!ep) {
    core::log::Error("oidc discovery failed", {{"issuer", issuer_url}, {"error", ep.error()}});
    return Fail(core::Wrap(ep.error(), "discover oidc provider"));
  }
  core::log::Info("oidc discovery succeeded", {{"issuer", issuer_url}});
  p->endpoints_ = std::move(*ep);
  p->client_id_ = client_id;
  p->client_secret_ = client_secret;
  p->redirect_url_ = redirect_url;
  // Fixed scopes; AuthCodeURL joins them with spaces.
  p->scopes_ = {"openid", "profile", "email", "groups"};
  p->options_ = std::move(options);
  return p;
}

// ---- Authorisation URL -------------------------------------------------------------------------

std::string OIDCProvider::AuthCodeURL(std::string_view state, std::string_view verifier) const {
  std::string scope;
  for (const std::string& s : scopes_) {
    if (!scope.empty()) scope += ' ';
    scope += s;
  }
  core::Values v{{"response_type", "code"},
                 {"client_id", client_id_},
                 {"scope", scope},
                 {"state", std::string(state)},
                 {"code_challenge", core::Base64URLEncode(core::SHA256(verifier))},
                 {"code_challenge_method", "S256"}};
  // Omitted when empty; exchange follows the same rule, so the two requests agree.
  if (!redirect_url_.empty()) v.Add("redirect_uri", redirect_url_);
  const std::string& base = endpoints_.authorization_endpoint;
  // Appends with '&' when the endpoint already carries a query string.
  return base + (base.find('?') != std::string::npos ? "&" : "?") + v.Encode();
}

// ---- Code exchange -----------------------------------------------------------------------------

Result<OIDCProvider::TokenResponse> OIDCProvider::exchange(const core::Context& ctx,
                                                           std::string_view code,
                                                           std::string_view verifier) {
  core::Values form{{"grant_type", "authorization_code"},
                    {"code", std::string(code)},
                    {"code_verifier", std::string(verifier)}};
  if (!redirect_url_.empty()) form.Add("redirect_uri", redirect_url_);

  // One request in the given client authentication style: the response, or a transport error.
  auto post = [&](int style) {
    // Each attempt copies the shared form, so the client_id and secret added for the Post style
    // never reach another attempt's body.
    core::Values body = form;
    http::HeaderMap headers;
    // Basic style query-escapes the id and the secret separately, then joins them with ':' before
    // base64 (RFC 6749 section 2.3.1).
    if (style == kStyleBasic) {
      headers.Add("Authorization",
                  "Basic " + core::Base64Encode(core::QueryEscape(client_id_) + ":" +
                                                core::QueryEscape(client_secret_)));
    } else {
      // Post style always sends client_id; client_secret is sent only when it is non-empty.
      body.Add("client_id", client_id_);
      if (!client_secret_.empty()) body.Add("client_secret", client_secret_);
    }
    headers.Add("Accept", "application/json");
    return impl_->client.PostForm(endpoints_.token_endpoint, body, std::move(headers), ctx);
  };

  // Read once, so the whole call acts on one value. Two first logins may both probe; each stores
  // only a style that got a 2xx.
  const int known = impl_->auth_style.load();
  int style = known == kStyleUnknown ? kStyleBasic : known;
  auto resp = post(style);
  if (!resp) return Fail(resp.error());
  // The fallback runs only while the style is unknown, and on any non-2xx answer, including ones
  // unrelated to credentials. Once a style is stored, its failures are reported as they are.
  if (known == kStyleUnknown && !isSuccess(resp->status)) {
    // The provider may take the credentials only in the form: try that once. When that fails
    // too, the first answer tells more unless it was about the client's credentials.
    auto retry = post(kStylePost);
    if (!retry) return Fail(retry.error());
    // Choosing the answer to report: Basic 401 then Post 400 invalid_grant reports the Post
    // answer. Basic 400 invalid_grant then Post 401 keeps the Basic answer, which names the real
    // problem.
    if (isSuccess(retry->status)) {
      style = kStylePost;
      resp = std::move(retry);
    } else if (isClientAuthFailure(*resp)) {
      resp = std::move(retry);
    }
  }

  // Parsed before the status check because error answers carry a JSON body too.
  const Json doc = parseObject(resp->body);
  if (!isSuccess(resp->status)) {
    std::string error, description, uri;
    if (doc.is_object()) {
      (void)DecodeClaims(doc, {{.name = "error", .text = &error},
                               {.name = "error_description", .text = &description},
                               {.name = "error_uri", .text = &uri}});
    }
    // A body without an "error" string (not JSON, say) is reported raw together with the status
    // line.
    if (error.empty()) {
      return Fail(core::Errorf("oauth2: cannot fetch token: {}\nResponse: {}",
                               statusLine(resp->status), resp->body));
    }
    // {"error":"invalid_grant","error_description":"d"} gives oauth2: "invalid_grant" "d", each
    // part in core::Quote form.
    std::string text = "oauth2: " + core::Quote(error);
    if (!description.empty()) text += " " + core::Quote(description);
    if (!uri.empty()) text += " " + core::Quote(uri);
    return Fail(core::Error::New(std::move(text)));
  }
  // Stored only after a 2xx, so a style that failed is never remembered.
  if (known == kStyleUnknown) impl_->auth_style.store(style);

  if (!doc.is_object()) {
    return Fail(core::Error::New("oauth2: cannot parse json: token response is not an object"));
  }
  TokenResponse tok;
  auto decoded = DecodeClaims(doc, {{.name = "access_token", .text = &tok.access_token},
                                    {.name = "token_type", .text = &tok.token_type}});
  if (!decoded) return Fail(core::Wrap(decoded.error(), "oauth2: cannot parse json"));
  // expires_in may be a number or a numeric string: 3600 or "3600" gives an hour. "1h", "" and
  // true are errors, and null is ignored.
  if (auto it = doc.find("expires_in"); it != doc.end()) {
    std::optional<double> secs;
    if (it->is_number()) {
      secs = it->get<double>();
    } else if (it->is_string()) {
      const std::string s = it->get<std::string>();
      char* end = nullptr;
      const double d = std::strtod(s.c_str(), &end);
      // The whole string must be consumed by strtod, so "12abc" stops early and is refused.
      if (!s.empty() && end == s.c_str() + s.size()) secs = d;
    }
    if (!it->is_null() && !secs) {
      return Fail(core::Error::New("oauth2: cannot parse json: expires_in is not a number"));
    }
    // NaN, infinity and values below 1 leave expiry unset, so userInfo falls back to five minutes.
    // 90.7 is truncated to 90 s, and anything above INT32_MAX is capped there.
    if (secs && std::isfinite(*secs) && *secs >= 1) {
      const int64_t n = *secs > INT32_MAX ? INT32_MAX : static_cast<int64_t>(*secs);
      tok.expiry = now() + std::chrono::seconds(n);
    }
  }
  if (tok.access_token.empty()) {
    return Fail(core::Error::New("oauth2: server response missing access_token"));
  }
  // A non-string id_token is treated as absent, and Login then reports "token response has no
  // id_token".
  if (auto it = doc.find("id_token"); it != doc.end() && it->is_string()) {
    tok.id_token = it->get<std::string>();
  }
  return tok;
}

// ---- ID token ----------------------------------------------------------------------------------

namespace {

// Accepts only a 200 answer whose body is an object holding a "keys" array. Non-object entries and
// entries Jwk::FromJSON refuses are skipped, so the result can be empty.
Result<std::vector<Jwk>> fetchKeys(const http::Client& client, const core::Context& ctx,
                                   const std::string& jwks_uri) {
  if (jwks_uri.empty()) return Fail(core::Error::New("oidc: provider publishes no jwks_uri"));
  auto resp = client.Get(jwks_uri, {}, ctx);
  if (!resp) return Fail(resp.error());
  if (resp->status != 200) {
    return Fail(core::Errorf("oidc: get keys failed: {} {}", statusLine(resp->status), resp->body));
  }
  const Json doc = parseObject(resp->body);
  auto keys = doc.is_object() ? doc.find("keys") : doc.end();
  if (!doc.is_object() || keys == doc.end() || !keys->is_array()) {
    return Fail(core::Error::New("oidc: failed to decode keys: not a JSON Web Key Set"));
  }
  std::vector<Jwk> out;
  for (const Json& k : *keys) {
    if (!k.is_object()) continue;
    // Keys of a type we cannot use (OKP, say) are left out.
    if (auto key = Jwk::FromJSON(k.dump()); key) out.push_back(std::move(*key));
  }
  return out;
}

// When the token names a kid, only keys with that kid are tried; without one, every key that fits
// the algorithm is tried, and the first verification that succeeds wins.
bool verifyWithAny(const ParsedJWS& jws, const std::vector<Jwk>& keys) {
  for (const Jwk& key : keys) {
    if (!jws.Kid().empty() && key.Kid() != jws.Kid()) continue;
    if (!KeyFitsAlg(key, jws.Alg())) continue;
    if (jws.VerifyWith(key)) return true;
  }
  return false;
}

}  // namespace

// Verifies a JWS against the provider's keys: the cached set first, then a fresh fetch (keys
// rotate). The caller has checked the algorithm.
Result<void> OIDCProvider::Impl::VerifySignature(const OIDCEndpoints& ep, const core::Context& ctx,
                                                 const ParsedJWS& jws, std::string_view what) {
  // Only the pointer is copied under the lock; verification and the network fetch below run
  // unlocked.
  std::shared_ptr<const std::vector<Jwk>> cached;
  {
    std::lock_guard lock(keys_mu);
    cached = keys;
  }
  if (cached && verifyWithAny(jws, *cached)) return {};
  // Any miss fetches the set again: no cache yet, an unknown kid, or a signature that fails. So
  // every failing token costs one key fetch.
  auto fresh = fetchKeys(client, ctx, ep.jwks_uri);
  if (!fresh) return Fail(core::Wrap(fresh.error(), "failed to verify signature: fetching keys"));
  auto latest = std::make_shared<const std::vector<Jwk>>(std::move(*fresh));
  {
    std::lock_guard lock(keys_mu);
    // The fresh set replaces the cache even when it verifies nothing.
    keys = latest;
  }
  if (verifyWithAny(jws, *latest)) return {};
  return Fail(core::Errorf("failed to verify signature: failed to verify {} signature", what));
}

// Order matters: the header's algorithm is checked against discovery's list before any key is
// used, and the payload is read only after its signature verifies.
Result<std::string> OIDCProvider::verifyIDToken(const core::Context& ctx, std::string_view raw) {
  auto jws = ParsedJWS::Parse(raw);
  if (!jws) return Fail(core::Wrap(jws.error(), "oidc"));
  const auto& algs = endpoints_.signing_algs;
  if (std::find(algs.begin(), algs.end(), jws->Alg()) == algs.end()) {
    return Fail(core::Errorf("oidc: id token signed with unsupported algorithm, expected {} got {}",
                             quoteList(algs), core::Quote(jws->Alg())));
  }
  if (auto ok = impl_->VerifySignature(endpoints_, ctx, *jws, "id token"); !ok)
    return Fail(ok.error());

  const Json claims = parseObject(jws->Payload());
  if (!claims.is_object()) {
    return Fail(core::Error::New("oidc: failed to unmarshal claims: not a JSON object"));
  }
  std::string iss, sub;
  auto decoded =
      DecodeClaims(claims, {{.name = "iss", .text = &iss}, {.name = "sub", .text = &sub}});
  if (!decoded) return Fail(core::Wrap(decoded.error(), "oidc: failed to unmarshal claims"));
  // The issuer claim must equal the discovered issuer exactly.
  if (iss != endpoints_.issuer) {
    return Fail(core::Errorf("oidc: id token issued by a different provider, expected {} got {}",
                             core::Quote(endpoints_.issuer), core::Quote(iss)));
  }
  // aud may be one string or an array of strings. When it is absent or null, the list stays empty
  // and the check below fails with "got []".
  std::vector<std::string> aud;
  if (auto it = claims.find("aud"); it != claims.end()) {
    if (it->is_string()) {
      aud.push_back(it->get<std::string>());
    } else if (it->is_array()) {
      for (const Json& a : *it) {
        if (!a.is_string()) {
          return Fail(core::Error::New("oidc: failed to unmarshal claims: aud is not text"));
        }
        aud.push_back(a.get<std::string>());
      }
    } else if (!it->is_null()) {
      return Fail(core::Error::New("oidc: failed to unmarshal claims: aud is not text"));
    }
  }
  // Passes when any entry equals client_id_: ["other", id] passes for that id.
  if (std::find(aud.begin(), aud.end(), client_id_) == aud.end()) {
    return Fail(
        core::Errorf("oidc: expected audience {} got {}", core::Quote(client_id_), quoteList(aud)));
  }
  // NumericDateClaim gives a Result holding an optional time, so a claim can be well-formed and
  // still absent.
  auto exp = NumericDateClaim(claims, "exp");
  if (!exp) return Fail(core::Wrap(exp.error(), "oidc: failed to unmarshal claims"));
  auto nbf = NumericDateClaim(claims, "nbf");
  if (!nbf) return Fail(core::Wrap(nbf.error(), "oidc: failed to unmarshal claims"));
  const core::Time t = now();
  // A missing exp becomes core::kZeroTime and is compared like any other expiry. Unlike nbf, exp
  // gets no leeway.
  const core::Time expiry = exp->value_or(core::kZeroTime);
  if (expiry < t) {
    return Fail(core::Errorf("oidc: token is expired (Token Expiry: {})",
                             core::FormatRFC3339Nano(expiry, /*utc=*/true)));
  }
  // nbf allows five minutes of skew: at 12:00, an nbf of 12:04 passes and one of 12:06 fails.
  if (*nbf && t + kNotBeforeLeeway < **nbf) {
    return Fail(core::Errorf("oidc: current time {} before the nbf (not before) time: {}",
                             core::FormatRFC3339Nano(t, true),
                             core::FormatRFC3339Nano(**nbf, true)));
  }
  // The subject is required because userInfo compares the userinfo document's sub against it.
  if (sub.empty()) return Fail(core::Error::New("oidc: id token has no subject"));
  return sub;
}

// ---- User information --------------------------------------------------------------------------

Result<User> OIDCProvider::userInfo(const core::Context& ctx, const TokenResponse& token,
                                    const std::string& id_subject) {
  {
    // A cached user stays valid while expiresAt is not before now (equal still counts). A hit
    // skips the network and the subject comparison.
    std::lock_guard lock(mu_);
    auto it = cache_.find(token.access_token);
    if (it != cache_.end() && !(it->second.expiresAt < now())) return it->second.user;
  }

  // The userinfo document: JSON, or a JWT signed with the provider's keys.
  auto fetch = [&]() -> Result<Json> {
    if (endpoints_.userinfo_endpoint.empty()) {
      return Fail(core::Error::New("oidc: user info endpoint is not supported by this provider"));
    }
    std::string type = token.token_type;
    // An empty token type or any casing of "bearer" is sent as "Bearer"; any other type is sent as
    // given.
    if (type.empty() || core::EqualFold(type, "bearer")) type = "Bearer";
    auto resp = impl_->client.Get(endpoints_.userinfo_endpoint,
                                  {{"Authorization", type + " " + token.access_token}}, ctx);
    if (!resp) return Fail(resp.error());
    if (resp->status != 200) {
      return Fail(core::Errorf("{}: {}", statusLine(resp->status), resp->body));
    }
    std::string body = resp->body;
    // A signed userinfo answer passes the same algorithm list and key set as the ID token; its
    // payload then replaces the body.
    if (mediaType(resp->headers.Get("Content-Type")) == "application/jwt") {
      auto jws = ParsedJWS::Parse(body);
      if (!jws) return Fail(core::Wrap(jws.error(), "oidc: failed to decode userinfo"));
      const auto& algs = endpoints_.signing_algs;
      if (std::find(algs.begin(), algs.end(), jws->Alg()) == algs.end()) {
        return Fail(core::Errorf("oidc: userinfo signed with unsupported algorithm {}",
                                 core::Quote(jws->Alg())));
      }
      if (auto ok = impl_->VerifySignature(endpoints_, ctx, *jws, "userinfo"); !ok) {
        return Fail(core::Wrap(ok.error(), "oidc: verify userinfo"));
      }
      body = jws->Payload();
    }
    Json doc = parseObject(body);
    if (!doc.is_object()) {
      return Fail(core::Error::New("oidc: failed to decode userinfo: not a JSON object"));
    }
    return doc;
  };

  auto doc = fetch();
  if (!doc) return Fail(core::Wrap(doc.error(), "fetch oidc userinfo"));
  std::string sub;
  // Wrapped twice, so the message reads "fetch oidc userinfo: oidc: failed to decode userinfo:
  // ...", like the fetch errors above.
  if (auto decoded = DecodeClaims(*doc, {{.name = "sub", .text = &sub}}); !decoded) {
    return Fail(core::Wrap(core::Wrap(decoded.error(), "oidc: failed to decode userinfo"),
                           "fetch oidc userinfo"));
  }
  // Exact comparison; a userinfo answer for another account is refused here even though the access
  // token was accepted.
  if (sub != id_subject) {
    return Fail(core::Errorf("userinfo subject {} does not match id token subject {}",
                             core::Quote(sub), core::Quote(id_subject)));
  }
  User user;
  user.Sub = sub;
  auto claims = DecodeClaims(*doc, {{.name = "email", .text = &user.Email},
                                    {.name = "name", .text = &user.DisplayName},
                                    {.name = "groups", .list = &user.Groups}});
  if (!claims) return Fail(core::Wrap(claims.error(), "parse oidc userinfo claims"));
  user.Guest = false;

  const core::Time t = now();
  // The token's expiry when exchange parsed one, otherwise now plus five minutes.
  const core::Time expires = token.expiry.value_or(t + kUserInfoDefaultLifetime);
  {
    std::lock_guard lock(mu_);
    // Expired entries are pruned on every insert under the same lock, so the map holds only
    // entries still valid at the last insert plus the new one.
    std::erase_if(cache_, [&](const auto& e) { return e.second.expiresAt < t; });
    // A repeated access token overwrites its earlier entry.
    cache_[token.access_token] = cachedUserInfo{user, expires};
  }
  return user;
}

// ---- Login -------------------------------------------------------------------------------------

Result<User> OIDCProvider::Login(const core::Context& ctx, std::string_view code,
                                 std::string_view verifier) {
  // The steps depend on each other: exchange yields the ID token and access token, verifyIDToken
  // yields the subject, and userInfo requires its sub to equal that subject.
  auto token = exchange(ctx, code, verifier);
  if (!token) return Fail(core::Wrap(token.error(), "exchange oidc code"));
  if (!token->id_token) return Fail(core::Error::New("token response has no id_token"));
  auto subject = verifyIDToken(ctx, *token->id_token);
  if (!subject) return Fail(core::Wrap(subject.error(), "verify oidc token"));
  return userInfo(ctx, *token, *subject);
}

}  // namespace tessary::auth
