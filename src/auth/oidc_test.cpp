#include "auth/oidc.h"

#include <gtest/gtest.h>

#include <thread>

#include <nlohmann/json.hpp>

#include "auth/jwt.h"
#include "auth/testing/server.h"
#include "core/crypto.h"
#include "core/log.h"
#include "core/testing/fake_env.h"
#include "core/url.h"

namespace tessary::auth {
namespace {

using Json = nlohmann::ordered_json;
using testing::LoopbackServer;
using testing::TestReply;
using testing::TestRequest;

// The function-local static makes each key generated once, on first call, and shared by every test
// in the binary, so the slow 2048-bit RSA generation runs at most once per key.
const Jwk& signingKey() {
  static const Jwk key = *Jwk::GenerateRSA(2048, "k1");
  return key;
}
// Because this key shares the key id k1 with signingKey, a token it signs still finds a published
// key by id and fails only at the signature check.
const Jwk& otherKey() {
  static const Jwk key = *Jwk::GenerateRSA(2048, "k1");  // same key id, different key
  return key;
}
// Its key id k2 is absent from the default published set, which is what makes a token signed with
// it need a fresh key fetch.
const Jwk& rotatedKey() {
  static const Jwk key = *Jwk::GenerateRSA(2048, "k2");
  return key;
}

// Also the audience the ID token must name and the client_id the token endpoint checks.
constexpr const char* kClientID = "tessary";
// The secret holds '/' and '+', which QueryEscape changes, so the Basic check in Token passes only
// when the client escapes the secret before Base64-encoding it.
constexpr const char* kClientSecret = "s3cret/+";
// Token refuses the exchange unless redirect_uri equals this exactly.
constexpr const char* kRedirect = "https://docs.example.com/oidc/callback";

// A scripted OpenID Connect provider: every answer can be changed by the test.
struct FakeProvider {
  // kBasicOnly accepts only an Authorization: Basic header, kPostOnly only client_id and
  // client_secret in the form body; the other method gets 401 invalid_client.
  enum class Auth { kBasicOnly, kPostOnly };

  // A fixed instant, the base of the ID token's "iat" and "exp" and, through the fixture's
  // WallClockEnv, the provider's own clock.
  core::Time now = core::Time(std::chrono::seconds(1'800'000'000));
  Auth auth = Auth::kBasicOnly;
  std::string issuer;      // set once the server listens
  std::string doc_issuer;  // the issuer the discovery document names ("" = issuer)
  // Announced as id_token_signing_alg_values_supported; setting a plain string instead of an array
  // makes the discovery document fail to decode.
  Json algs = Json::array({"RS256"});
  bool userinfo_endpoint = true;
  // The key IDToken signs with; it may differ from the keys published at /jwks.
  const Jwk* key = &signingKey();
  // The keys listed at /jwks, each as its public JSON.
  std::vector<const Jwk*> published = {&signingKey()};
  std::string access_token = "at-1";
  // A null value leaves "expires_in" out of the token response entirely.
  Json expires_in = 3600;
  // The ID token's claims, with "iat"/"exp" added from `now` unless present.
  Json id_claims = {{"sub", "u-1"},
                    {"aud", kClientID},
                    {"email", "id@example.com"},
                    {"name", "From ID token"},
                    {"groups", {"tessary_admin"}}};
  // The "alg" IDToken puts in the JWS header; it need not match the key type.
  std::string id_alg = "RS256";
  std::optional<Json> id_token_override;  // sent as "id_token" instead of a signed token
  Json userinfo = {{"sub", "u-1"},
                   {"email", "ada@example.com"},
                   {"name", "Ada Lovelace"},
                   {"groups", {"tessary_member", "readers"}}};
  // The status /me answers with once the bearer token matches.
  int userinfo_status = 200;
  const Jwk* userinfo_signer = nullptr;  // when set, userinfo is a JWT signed with this key
  // Token checks this after client authentication and before the grant, so a bad client still gets
  // 401 first.
  Json token_error;                      // when set, the token endpoint answers 400 with it

  // Login() in the fixture passes this same verifier, so only a Login call with another verifier
  // fails the grant check.
  std::string expectedVerifier = "verifier-0123456789-0123456789-0123456789-abc";

  // Routes by exact path only; any query string is ignored, and unknown paths get 404 "not found".
  TestReply Handle(const TestRequest& r) {
    if (r.path == "/.well-known/openid-configuration") {
      Json doc = {{"issuer", doc_issuer.empty() ? issuer : doc_issuer},
                  {"authorization_endpoint", issuer + "/auth"},
                  {"token_endpoint", issuer + "/token"},
                  {"jwks_uri", issuer + "/jwks"},
                  {"id_token_signing_alg_values_supported", algs}};
      if (userinfo_endpoint) doc["userinfo_endpoint"] = issuer + "/me";
      return {200, doc.dump()};
    }
    // Publishes whatever keys are in `published` at the time of the request, so tests can rotate
    // keys between logins.
    if (r.path == "/jwks") {
      Json keys = Json::array();
      for (const Jwk* k : published) keys.push_back(Json::parse(k->PublicJSON()));
      return {200, Json{{"keys", keys}}.dump()};
    }
    if (r.path == "/token") return Token(r);
    if (r.path == "/me") {
      // The bearer must equal the current access_token, so a test that changes access_token also
      // changes what /me accepts.
      if (r.headers.Get("Authorization") != "Bearer " + access_token) {
        return {401, R"({"error":"invalid_token"})"};
      }
      // A signed userinfo reply is a compact JWS with content type application/jwt instead of
      // plain JSON.
      if (userinfo_signer != nullptr) {
        return {userinfo_status,
                *SignJWS(*userinfo_signer, "RS256", userinfo_signer->Kid(), userinfo.dump()),
                "application/jwt"};
      }
      return {userinfo_status, userinfo.dump()};
    }
    return {404, "not found"};
  }

  // Checks run in a fixed order: form parse, client authentication, scripted error, then the grant
  // parameters.
  TestReply Token(const TestRequest& r) {
    auto form = core::ParseQuery(r.body);
    if (!form) return {400, R"({"error":"invalid_request"})"};
    const std::string basic = r.headers.Get("Authorization");
    // by_basic compares the whole header against "Basic " plus Base64 of "tessary:" and the
    // escaped secret.
    const bool by_basic = basic == "Basic " + core::Base64Encode(std::string(kClientID) + ":" +
                                                                 core::QueryEscape(kClientSecret));
    const bool by_post =
        form->Get("client_id") == kClientID && form->Get("client_secret") == kClientSecret;
    // Only the method chosen by `auth` is looked at; a request carrying both still passes on the
    // accepted one.
    if ((auth == Auth::kBasicOnly && !by_basic) || (auth == Auth::kPostOnly && !by_post)) {
      return {401,
              R"({"error":"invalid_client","error_description":"client authentication failed"})"};
    }
    if (!token_error.is_null()) return {400, token_error.dump()};
    // All four grant parameters must match; any mismatch gives an invalid_grant error without a
    // description.
    if (form->Get("grant_type") != "authorization_code" || form->Get("code") != "code-1" ||
        form->Get("redirect_uri") != kRedirect || form->Get("code_verifier") != expectedVerifier) {
      return {400, R"({"error":"invalid_grant"})"};
    }
    Json resp = {{"access_token", access_token}, {"token_type", "Bearer"}};
    // Omitted when expires_in is JSON null.
    if (!expires_in.is_null()) resp["expires_in"] = expires_in;
    if (id_token_override) {
      resp["id_token"] = *id_token_override;
    } else {
      resp["id_token"] = IDToken();
    }
    return {200, resp.dump()};
  }

  // Adds "iss", "iat" and "exp" only when absent; with now at 1800000000 seconds, iat is
  // 1800000000 and exp is 1800003600. A claim present as null, such as "exp" in the "no expiry"
  // case, stays null because contains is true.
  std::string IDToken() const {
    Json claims = id_claims;
    if (!claims.contains("iss")) claims["iss"] = issuer;
    if (!claims.contains("iat")) claims["iat"] = UnixSeconds(now);
    if (!claims.contains("exp")) claims["exp"] = UnixSeconds(now) + 3600;
    return *SignJWS(*key, id_alg, key->Kid(), claims.dump());
  }
};

// Each test gets a fresh server on a new port and a fresh FakeProvider.
class OIDCProviderTest : public ::testing::Test {
 protected:
  // The handler captures `this`, so every request reads fake_ as it is at that moment.
  OIDCProviderTest() : server_([this](const TestRequest& r) { return fake_.Handle(r); }) {
    fake_.issuer = server_.URL();
  }

  // Runs discovery against the fake with a 5-second HTTP timeout and the fake-driven clock.
  Result<std::unique_ptr<OIDCProvider>> New() {
    return NewOIDCProvider(core::Context::Background(), fake_.issuer, kClientID, kClientSecret,
                           kRedirect, {.http_timeout = std::chrono::seconds(5), .env = &clock_});
  }

  Result<User> Login(OIDCProvider& p) {
    return p.Login(core::Context::Background(), "code-1", fake_.expectedVerifier);
  }

  // Declaration order matters: fake_ is built first and server_ last, so server_ is destroyed
  // first and its thread has stopped before fake_ and clock_ go away.
  FakeProvider fake_;
  core::testing::WallClockEnv clock_{[this] { return fake_.now; }};  // the provider's clock
  LoopbackServer server_;
};

TEST_F(OIDCProviderTest, DiscoveryFindsEndpointsAndAlgorithms) {
  // HS256, none and EdDSA are announced but must be dropped; ES256 and RS256 must remain in the
  // announced order.
  fake_.algs = {"HS256", "ES256", "none", "RS256", "EdDSA"};
  std::vector<std::string> lines;
  // Collects log lines for the duration of New(); the sink is reset before any assertion can
  // return early.
  core::log::SetSink([&](std::string_view l) { lines.emplace_back(l); });
  auto p = New();
  core::log::SetSink(nullptr);
  ASSERT_TRUE(p.has_value()) << p.error().Message();
  const OIDCEndpoints& ep = (*p)->Endpoints();
  EXPECT_EQ(ep.issuer, fake_.issuer);
  EXPECT_EQ(ep.token_endpoint, fake_.issuer + "/token");
  EXPECT_EQ(ep.userinfo_endpoint, fake_.issuer + "/me");
  EXPECT_EQ(ep.signing_algs, (std::vector<std::string>{"ES256", "RS256"}));
  // A successful discovery logs exactly one line.
  ASSERT_EQ(lines.size(), 1u);
  auto line = Json::parse(lines[0]);
  EXPECT_EQ(line["msg"], "oidc discovery succeeded");
  EXPECT_EQ(line["issuer"], fake_.issuer);
}

TEST_F(OIDCProviderTest, DiscoveryFailures) {
  struct Case {
    std::string name;
    std::function<void(FakeProvider&)> setup;
    std::string issuer;  // configured issuer ("" = the server's)
    std::string want_prefix;
  };
  // "trailing slash" configures the issuer with a "/" the document lacks, so the exact comparison
  // fails; "no document" makes the discovery path start with /nowhere, which Handle answers with
  // 404; "unreachable" targets port 1 on loopback.
  const Case cases[] = {
      {"issuer differs", [](FakeProvider& f) { f.doc_issuer = "https://evil.example.com"; }, "",
       "discover oidc provider: oidc: issuer did not match the issuer returned by provider, "
       "expected \"" +
           fake_.issuer + "\" got \"https://evil.example.com\""},
      {"trailing slash is another issuer", [](FakeProvider&) {}, fake_.issuer + "/",
       "discover oidc provider: oidc: issuer did not match"},
      {"no document", [](FakeProvider&) {}, fake_.issuer + "/nowhere",
       "discover oidc provider: 404 Not Found: not found"},
      {"not json", [](FakeProvider& f) { f.algs = "RS256"; }, "",
       "discover oidc provider: oidc: failed to decode provider discovery object"},
      {"unreachable", [](FakeProvider&) {}, "http://127.0.0.1:1",
       "discover oidc provider: Get \"http://127.0.0.1:1/.well-known/openid-configuration\": "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The copy is restored before the assertions, so a failing ASSERT cannot leak this case's
    // change into the next case.
    FakeProvider saved = fake_;
    c.setup(fake_);
    std::vector<std::string> lines;
    core::log::SetSink([&](std::string_view l) { lines.emplace_back(l); });
    // An empty issuer in the table means the server's own URL.
    const std::string issuer = c.issuer.empty() ? fake_.issuer : c.issuer;
    auto p =
        NewOIDCProvider(core::Context::Background(), issuer, kClientID, kClientSecret, kRedirect);
    core::log::SetSink(nullptr);
    fake_ = saved;
    ASSERT_FALSE(p.has_value());
    EXPECT_TRUE(p.error().Message().starts_with(c.want_prefix)) << p.error().Message();
    ASSERT_EQ(lines.size(), 1u);
    auto line = Json::parse(lines[0]);
    EXPECT_EQ(line["level"], "ERROR");
    EXPECT_EQ(line["msg"], "oidc discovery failed");
    EXPECT_EQ(line["issuer"], issuer);
    // The logged "error" field must be the tail of the returned message, so the log carries the
    // underlying cause.
    EXPECT_TRUE(p.error().Message().ends_with(line["error"].get<std::string>()));
  }
}

// The handler sleeps 1500 ms against a 200 ms timeout; the server's destructor then waits for the
// sleeping handler to return before the test ends.
TEST(OIDCProviderTimeout, ASilentProviderEndsInTime) {
  LoopbackServer slow([](const TestRequest&) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    return TestReply{200, "{}"};
  });
  auto p = NewOIDCProvider(core::Context::Background(), slow.URL(), kClientID, kClientSecret,
                           kRedirect, {.http_timeout = std::chrono::milliseconds(200)});
  ASSERT_FALSE(p.has_value());
  // The timeout must surface as ErrDeadlineExceeded, not only as a message.
  EXPECT_TRUE(p.error().Is(core::ErrDeadlineExceeded)) << p.error().Message();
}

TEST_F(OIDCProviderTest, AuthCodeURLCarriesScopesStateAndChallenge) {
  auto p = New();
  ASSERT_TRUE(p.has_value()) << p.error().Message();
  // The challenge: base64url(SHA-256(verifier)), worked out independently.
  const std::string url = (*p)->AuthCodeURL("st4te", "dBjftJeZ4CVP-mJ92JbHKR2X0TlE0aF0eZ4wALVndgI");
  const std::string prefix = fake_.issuer + "/auth?";
  ASSERT_TRUE(url.starts_with(prefix)) << url;
  auto q = core::ParseQuery(url.substr(prefix.size()));
  ASSERT_TRUE(q.has_value());
  // Comparing re-encoded parameter sets checks every parameter and value, independent of how the
  // URL spells them.
  EXPECT_EQ(q->Encode(),
            (core::Values{{"client_id", kClientID},
                          {"code_challenge", "Gj90PKfcuJjFCwqswR3kyKg6C7vaPlxLeZSlJAZZYJY"},
                          {"code_challenge_method", "S256"},
                          {"redirect_uri", kRedirect},
                          {"response_type", "code"},
                          {"scope", "openid profile email groups"},
                          {"state", "st4te"}})
                .Encode());
  // The raw URL is also checked for '+' between scopes, which the parsed comparison above cannot
  // show.
  EXPECT_NE(url.find("scope=openid+profile+email+groups"), std::string::npos);
}

TEST_F(OIDCProviderTest, LoginTakesClaimsFromUserinfoOnly) {
  auto p = New();
  ASSERT_TRUE(p.has_value()) << p.error().Message();
  // The ID token claims admin groups and another email and name; every field of the result must
  // come from /me instead.
  auto user = Login(**p);
  ASSERT_TRUE(user.has_value()) << user.error().Message();
  EXPECT_EQ(*user, (User{.Sub = "u-1",
                         .Email = "ada@example.com",
                         .DisplayName = "Ada Lovelace",
                         .Groups = {"tessary_member", "readers"},
                         .Guest = false}));
  EXPECT_FALSE(user->IsAdmin());          // the ID token's groups grant nothing
  // A count of 1 means Basic authentication succeeded on the first /token request.
  EXPECT_EQ(server_.Count("/token"), 1);  // Basic worked at once

  // A new access token keeps this login from reusing the userinfo cached for at-1 and is also the
  // bearer /me now requires.
  fake_.userinfo = {{"sub", "u-1"}, {"email", "x@example.com"}};
  fake_.access_token = "at-2";
  auto no_groups = Login(**p);
  ASSERT_TRUE(no_groups.has_value()) << no_groups.error().Message();
  EXPECT_TRUE(no_groups->Groups.empty());
  // A user with no groups is not Authorized.
  EXPECT_FALSE(no_groups->Authorized());
}

TEST_F(OIDCProviderTest, ClientAuthenticationFallsBackToFormOnceAndKeepsIt) {
  fake_.auth = FakeProvider::Auth::kPostOnly;
  auto p = New();
  ASSERT_TRUE(p.has_value()) << p.error().Message();
  auto first = Login(**p);
  ASSERT_TRUE(first.has_value()) << first.error().Message();
  // The first login needs two /token requests: Basic is refused with 401, then form authentication
  // succeeds.
  EXPECT_EQ(server_.Count("/token"), 2);
  fake_.access_token = "at-2";
  auto second = Login(**p);
  ASSERT_TRUE(second.has_value()) << second.error().Message();
  // Only one more request: the provider keeps form authentication after the fallback.
  EXPECT_EQ(server_.Count("/token"), 3);
  // Every /token request, Basic or form, must be form-encoded.
  for (const TestRequest& r : server_.Requests()) {
    if (r.path == "/token") {
      EXPECT_EQ(r.headers.Get("Content-Type"), "application/x-www-form-urlencoded");
    }
  }
}

TEST_F(OIDCProviderTest, ExchangeFailures) {
  auto p = New();
  ASSERT_TRUE(p.has_value()) << p.error().Message();
  // The scripted error's code and description both appear, quoted, in the message.
  fake_.token_error = {{"error", "invalid_grant"}, {"error_description", "code expired"}};
  auto r = Login(**p);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message(), "exchange oidc code: oauth2: \"invalid_grant\" \"code expired\"");

  fake_.token_error = nullptr;
  // A wrong verifier makes Token answer invalid_grant without a description.
  auto wrong = (*p)->Login(core::Context::Background(), "code-1", "another-verifier");
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error().Message(), "exchange oidc code: oauth2: \"invalid_grant\"");

  // This sends "id_token" as JSON null; the next case sends it as a number, and both count as
  // having no id_token.
  fake_.id_token_override = nullptr;
  EXPECT_EQ(Login(**p).error().Message(), "token response has no id_token");
  fake_.id_token_override = 42;
  EXPECT_EQ(Login(**p).error().Message(), "token response has no id_token");
}

TEST_F(OIDCProviderTest, RefusesBadIDTokens) {
  struct Case {
    std::string name;
    std::function<void(FakeProvider&)> setup;
    std::string want_prefix;
  };
  // The base for every time claim below; the case lambdas capture it by value.
  const int64_t now = UnixSeconds(fake_.now);
  // The "nbf" case uses now + 301, one second past the 300 seconds of skew accepted after the
  // loop; "no expiry" sends "exp" as null.
  const Case cases[] = {
      {"signed by another key", [](FakeProvider& f) { f.key = &otherKey(); },
       "verify oidc token: failed to verify signature: failed to verify id token signature"},
      {"another audience", [](FakeProvider& f) { f.id_claims["aud"] = "someone-else"; },
       "verify oidc token: oidc: expected audience \"tessary\" got [\"someone-else\"]"},
      {"audience list without us",
       [](FakeProvider& f) {
         f.id_claims["aud"] = {"a", "tessary2"};
       },
       "verify oidc token: oidc: expected audience \"tessary\" got [\"a\" \"tessary2\"]"},
      {"another issuer", [](FakeProvider& f) { f.id_claims["iss"] = "https://evil.example.com"; },
       "verify oidc token: oidc: id token issued by a different provider, expected \"" +
           fake_.issuer + "\" got \"https://evil.example.com\""},
      {"expired", [now](FakeProvider& f) { f.id_claims["exp"] = now - 1; },
       "verify oidc token: oidc: token is expired"},
      {"no expiry", [](FakeProvider& f) { f.id_claims["exp"] = nullptr; },
       "verify oidc token: oidc: token is expired"},
      {"not valid for a while", [now](FakeProvider& f) { f.id_claims["nbf"] = now + 301; },
       "verify oidc token: oidc: current time"},
      {"no subject", [](FakeProvider& f) { f.id_claims.erase("sub"); },
       "verify oidc token: oidc: id token has no subject"},
      {"algorithm not announced", [](FakeProvider& f) { f.algs = {"ES256"}; },
       "verify oidc token: oidc: id token signed with unsupported algorithm, expected [\"ES256\"] "
       "got \"RS256\""},
      {"HS256 with the public key as secret",
       [](FakeProvider& f) {
         // Static so the pointer stored in f.key stays valid after the lambda returns and across
         // the save and restore of fake_.
         static const Jwk hs = *Jwk::Symmetric(signingKey().PublicJSON());
         f.key = &hs;
         f.id_alg = "HS256";
       },
       "verify oidc token: oidc: id token signed with unsupported algorithm"},
      {"not a jwt", [](FakeProvider& f) { f.id_token_override = "abc.def"; },
       "verify oidc token: oidc: malformed jwt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeProvider saved = fake_;
    c.setup(fake_);
    // A new provider per case, so discovery sees this case's announced algorithms and keys.
    auto p = New();
    ASSERT_TRUE(p.has_value()) << p.error().Message();
    auto user = Login(**p);
    // Restored before the assertions so a failing case cannot affect the next.
    fake_ = saved;
    ASSERT_FALSE(user.has_value());
    EXPECT_TRUE(user.error().Message().starts_with(c.want_prefix)) << user.error().Message();
  }
  // Within the allowed clock skew of "nbf", and exactly at "exp", the token is still good.
  fake_.id_claims["nbf"] = now + 300;
  // "exp" equal to the current second is still accepted.
  fake_.id_claims["exp"] = now;
  auto p = New();
  ASSERT_TRUE(p.has_value());
  auto user = Login(**p);
  EXPECT_TRUE(user.has_value()) << user.error().Message();
}

TEST_F(OIDCProviderTest, FetchesKeysAgainWhenTheyRotate) {
  auto p = New();
  ASSERT_TRUE(p.has_value()) << p.error().Message();
  ASSERT_TRUE(Login(**p).has_value());
  ASSERT_TRUE(Login(**p).has_value());
  // Two logins share one key fetch, so the key set is cached.
  EXPECT_EQ(server_.Count("/jwks"), 1);
  // The new key has id k2, which the cached set lacks.
  fake_.key = &rotatedKey();
  fake_.published = {&rotatedKey()};
  fake_.access_token = "at-2";
  auto user = Login(**p);
  ASSERT_TRUE(user.has_value()) << user.error().Message();
  // The unknown key id triggers exactly one more fetch, after which the rotated token verifies.
  EXPECT_EQ(server_.Count("/jwks"), 2);
}

TEST_F(OIDCProviderTest, UserinfoFailures) {
  struct Case {
    std::string name;
    std::function<void(FakeProvider&)> setup;
    std::string want;  // prefix
  };
  // A missing "sub" is reported as the empty subject; the decode cases check that each claim's
  // JSON type is enforced.
  const Case cases[] = {
      {"subjects differ", [](FakeProvider& f) { f.userinfo["sub"] = "u-2"; },
       "userinfo subject \"u-2\" does not match id token subject \"u-1\""},
      {"no subject", [](FakeProvider& f) { f.userinfo.erase("sub"); },
       "userinfo subject \"\" does not match id token subject \"u-1\""},
      {"refused", [](FakeProvider& f) { f.userinfo_status = 401; },
       "fetch oidc userinfo: 401 Unauthorized: "},
      {"no endpoint", [](FakeProvider& f) { f.userinfo_endpoint = false; },
       "fetch oidc userinfo: oidc: user info endpoint is not supported by this provider"},
      {"not an object", [](FakeProvider& f) { f.userinfo = Json::array({"u-1"}); },
       "fetch oidc userinfo: oidc: failed to decode userinfo"},
      {"groups not a list", [](FakeProvider& f) { f.userinfo["groups"] = "tessary_admin"; },
       "parse oidc userinfo claims: json: cannot decode string into field \"groups\""},
      {"email not text", [](FakeProvider& f) { f.userinfo["email"] = 7; },
       "parse oidc userinfo claims: json: cannot decode number into field \"email\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeProvider saved = fake_;
    c.setup(fake_);
    auto p = New();
    ASSERT_TRUE(p.has_value()) << p.error().Message();
    auto user = Login(**p);
    fake_ = saved;
    ASSERT_FALSE(user.has_value());
    EXPECT_TRUE(user.error().Message().starts_with(c.want)) << user.error().Message();
  }
}

TEST_F(OIDCProviderTest, SignedUserinfoMustVerify) {
  fake_.userinfo_signer = &signingKey();
  auto p = New();
  ASSERT_TRUE(p.has_value()) << p.error().Message();
  auto user = Login(**p);
  ASSERT_TRUE(user.has_value()) << user.error().Message();
  EXPECT_EQ(user->Email, "ada@example.com");

  // otherKey reuses the key id k1, so only the signature check can reject this reply.
  fake_.userinfo_signer = &otherKey();
  fake_.access_token = "at-2";
  auto forged = Login(**p);
  ASSERT_FALSE(forged.has_value());
  EXPECT_EQ(forged.error().Message(),
            "fetch oidc userinfo: oidc: verify userinfo: failed to verify signature: failed to "
            "verify userinfo signature");
}

TEST_F(OIDCProviderTest, UserInfoCacheFollowsTokenExpiry) {
  auto p = New();
  ASSERT_TRUE(p.has_value()) << p.error().Message();
  const core::Time start = fake_.now;
  ASSERT_TRUE(Login(**p).has_value());
  EXPECT_EQ(server_.Count("/me"), 1);

  // Same access token within its lifetime, up to the very instant of expiry: a hit.
  fake_.userinfo["name"] = "Changed";
  // Exactly 3600 seconds after the first login, the expires_in lifetime, the cached answer is
  // still used.
  fake_.now = start + std::chrono::seconds(3600);
  auto hit = Login(**p);
  ASSERT_TRUE(hit.has_value()) << hit.error().Message();
  EXPECT_EQ(hit->DisplayName, "Ada Lovelace");
  EXPECT_EQ(server_.Count("/me"), 1);

  // One instant later: asked again.
  fake_.now = start + std::chrono::seconds(3600) + std::chrono::nanoseconds(1);
  auto miss = Login(**p);
  ASSERT_TRUE(miss.has_value()) << miss.error().Message();
  EXPECT_EQ(miss->DisplayName, "Changed");
  EXPECT_EQ(server_.Count("/me"), 2);
}

TEST_F(OIDCProviderTest, CacheKeepsTokensWithoutExpiryFiveMinutesAndFailuresNotAtAll) {
  // With no expires_in, the cache falls back to a five-minute lifetime.
  fake_.expires_in = nullptr;
  auto p = New();
  ASSERT_TRUE(p.has_value()) << p.error().Message();

  // A failed login stores nothing.
  fake_.userinfo["sub"] = "u-2";
  // This login fetches /me and then fails on the subject check, so its answer must not be cached.
  ASSERT_FALSE(Login(**p).has_value());
  fake_.userinfo["sub"] = "u-1";
  const core::Time start = fake_.now;
  ASSERT_TRUE(Login(**p).has_value());
  // A count of 2 proves the successful login fetched /me again instead of reusing the failed one.
  EXPECT_EQ(server_.Count("/me"), 2);

  // Exactly five minutes later: still a hit.
  fake_.now = start + std::chrono::minutes(5);
  ASSERT_TRUE(Login(**p).has_value());
  EXPECT_EQ(server_.Count("/me"), 2);
  // One second past five minutes: a miss, so /me is asked a third time.
  fake_.now = start + std::chrono::minutes(5) + std::chrono::seconds(1);
  ASSERT_TRUE(Login(**p).has_value());
  EXPECT_EQ(server_.Count("/me"), 3);
}

}  // namespace
}  // namespace tessary::auth
