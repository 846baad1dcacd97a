/*
 * Tests the mock provider end to end, using fixture files written to a temporary directory and a
 * fake environment that fixes the clock and the random source. A test peer exposes the signing
 * key, so tests can sign tokens with the right key but a wrong header or claims. The tests cover
 * fixture decoding and its errors, the startup log line, token layout, unknown subjects, rejected
 * and expired tokens, and the exact expiry boundary.
 */
#include "auth/mock.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "auth/jwt.h"
#include "core/crypto.h"
#include "core/log.h"
#include "core/strings.h"
#include "core/testing/fake_env.h"
#include "core/testing/temp_dir.h"

namespace tessary::auth {

// Reaches the signing key, so that tests can forge tokens with the right key but a wrong
// header.
struct MockProviderTestPeer {
  // Returns a reference to the provider's key, valid only while the provider lives.
  static const std::string& Key(const MockProvider& p) { return p.key_; }
};

namespace {

using Json = nlohmann::ordered_json;

class MockProviderTest : public ::testing::Test {
 protected:
  std::string Write(const std::string& content) {
    // A counter gives each call its own file name, so one test can load several fixtures.
    const std::string path = dir_ + "/users" + std::to_string(files_++) + ".json";
    std::ofstream(path) << content;
    return path;
  }

  std::unique_ptr<MockProvider> Load(const std::string& content) {
    // Loading through env_ puts the provider on the fake clock. A failure is reported with EXPECT
    // and returns nullptr, so callers ASSERT on the pointer.
    auto p = NewMockProvider(Write(content), {.env = &env_});
    EXPECT_TRUE(p.has_value()) << p.error().Message();
    return p ? std::move(*p) : nullptr;
  }

  core::testing::TempDir tmp_{"tessary-mock"};
  std::string dir_ = tmp_.path();
  int files_ = 0;
  // The fake clock starts at 1800000000 seconds after the epoch, which the iat and exp checks
  // below rely on.
  core::testing::FakeEnv env_{core::Time(std::chrono::seconds(1'800'000'000))};
};

// The entries cover exact names, upper- and mixed-case names with an extra ignored member, missing
// members, and a second entry that reuses sub alice.
constexpr const char* kFixture = R"([
  {"sub": "alice", "email": "alice@example.com", "displayName": "Alice", "groups": ["tessary_admin"]},
  {"SUB": "bob", "Email": "bob@example.com", "DISPLAYNAME": "Bob", "Groups": ["tessary_member"],
   "shoeSize": 44},
  {"sub": "carol", "groups": ["readers"]},
  {"sub": "alice", "email": "second@example.com", "displayName": "Alice 2", "groups": []}
])";

TEST_F(MockProviderTest, DecodesFixtureInFileOrder) {
  auto p = Load(kFixture);
  ASSERT_TRUE(p);
  // carol's missing email and displayName decode as empty strings.
  const std::vector<MockUser> want = {
      {"alice", "alice@example.com", "Alice", {"tessary_admin"}},
      {"bob", "bob@example.com", "Bob", {"tessary_member"}},
      {"carol", "", "", {"readers"}},
      {"alice", "second@example.com", "Alice 2", {}},
  };
  EXPECT_EQ(p->Users(), want);
  EXPECT_EQ(MockUsers(p.get()), want);
  EXPECT_TRUE(MockUsers(nullptr).empty());
}

TEST_F(MockProviderTest, LogsPathAndUserCount) {
  std::vector<std::string> lines;
  core::log::SetSink([&](std::string_view l) { lines.emplace_back(l); });
  const std::string path = Write("[]");
  // No env is passed here, so this provider uses the system environment.
  auto p = NewMockProvider(path);
  // The sink is cleared right after creation, so only the fixture log line is captured.
  core::log::SetSink(nullptr);
  ASSERT_TRUE(p.has_value());
  EXPECT_TRUE((*p)->Users().empty());
  ASSERT_EQ(lines.size(), 1u);
  auto line = Json::parse(lines[0]);
  EXPECT_EQ(line["msg"], "loaded mock auth fixture");
  EXPECT_EQ(line["path"], path);
  EXPECT_EQ(line["users"], 0);
}

TEST_F(MockProviderTest, RejectsBadFixtures) {
  struct Case {
    std::string content;
    std::string want_prefix;
  };
  // Only prefixes are compared, because parse errors carry nlohmann's own wording after the
  // prefix. Empty input and trailing text fail in the parser; the other cases fail in decoding.
  const Case cases[] = {
      {"{\"sub\": \"a\"}", "parse mock auth file: json: cannot decode object"},
      {"[{\"sub\": \"a\"", "parse mock auth file: "},
      {"[{\"sub\": 7}]", "parse mock auth file: json: cannot decode number into field \"sub\""},
      {"[{\"groups\": \"tessary_admin\"}]", "parse mock auth file: json: cannot decode string"},
      {"[{\"groups\": [1]}]", "parse mock auth file: json: cannot decode number"},
      {"[\"alice\"]", "parse mock auth file: json: cannot decode a non-object value"},
      {"[] trailing", "parse mock auth file: "},
      {"", "parse mock auth file: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    auto p = NewMockProvider(Write(c.content));
    ASSERT_FALSE(p.has_value());
    EXPECT_TRUE(p.error().Message().starts_with(c.want_prefix)) << p.error().Message();
  }
  // No file is written for absent.json, so the open fails with ENOENT and the full message is
  // checked.
  auto missing = NewMockProvider(dir_ + "/absent.json");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().Message(),
            "read mock auth file: open " + dir_ + "/absent.json: no such file or directory");
}

TEST_F(MockProviderTest, TokenCarriesClaimsInOrder) {
  auto p = Load(kFixture);
  ASSERT_TRUE(p);
  // After advancing 700 ms the clock reads 1800000000.7 s, and the iat check below shows it
  // floored.
  env_.Advance(std::chrono::milliseconds(700));  // cut down to whole seconds
  auto token = p->IssueToken("alice");
  ASSERT_TRUE(token.has_value()) << token.error().Message();

  auto jws = ParsedJWS::Parse(*token);
  ASSERT_TRUE(jws.has_value());
  EXPECT_EQ(jws->Alg(), "HS256");
  // The header is decoded by hand because ParsedJWS exposes only alg and kid, not typ.
  const size_t dot = token->find('.');
  auto header = Json::parse(*core::Base64URLDecode(token->substr(0, dot)));
  EXPECT_EQ(header["typ"], "JWT");

  auto claims = Json::parse(jws->Payload());
  std::vector<std::string> keys;
  for (const auto& [k, v] : claims.items()) keys.push_back(k);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"email", "displayName", "groups", "sub", "exp", "iat"}));
  EXPECT_EQ(claims["iat"], 1'800'000'000);
  EXPECT_EQ(claims["exp"], 1'800'003'600);

  // The first of two entries sharing a "sub" wins.
  auto user = p->Verify(core::Context::Background(), *token);
  ASSERT_TRUE(user.has_value()) << user.error().Message();
  // Verify returns the fields of the first alice entry, matching the first-match search in
  // IssueToken.
  EXPECT_EQ(*user, (User{.Sub = "alice",
                         .Email = "alice@example.com",
                         .DisplayName = "Alice",
                         .Groups = {"tessary_admin"},
                         .Guest = false}));
}

TEST_F(MockProviderTest, UserWithoutRoleVerifiesButIsNotAuthorized) {
  auto p = Load(kFixture);
  ASSERT_TRUE(p);
  // carol's groups pass from the fixture into the verified user unchanged.
  auto token = p->IssueToken("carol");
  ASSERT_TRUE(token.has_value());
  auto user = p->Verify(core::Context::Background(), *token);
  ASSERT_TRUE(user.has_value()) << user.error().Message();
  EXPECT_EQ(user->Groups, std::vector<std::string>{"readers"});
  EXPECT_FALSE(user->Authorized());
}

TEST_F(MockProviderTest, UnknownSubject) {
  auto p = Load(kFixture);
  ASSERT_TRUE(p);
  // Matching is exact: a different case, a trailing space, the empty string and a trailing newline
  // all fail, and the message quotes the input with core::Quote.
  for (const char* sub : {"Alice", "alice ", "", "mallory\n"}) {
    auto token = p->IssueToken(sub);
    ASSERT_FALSE(token.has_value());
    EXPECT_EQ(token.error().Message(), "unknown mock user " + core::Quote(sub));
  }
  auto empty = Load("[]");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->IssueToken("alice").error().Message(), "unknown mock user \"alice\"");
}

// Signs `claims` with the provider's key under any header algorithm.
std::string forge(const MockProvider& p, std::string_view alg, const Json& claims) {
  auto key = Jwk::Symmetric(MockProviderTestPeer::Key(p));
  auto token = SignJWS(*key, alg, "", claims.dump());
  EXPECT_TRUE(token.has_value()) << token.error().Message();
  return token.value_or("");
}

TEST_F(MockProviderTest, RefusesForgedAndExpiredTokens) {
  auto p = Load(kFixture);
  auto other = Load(kFixture);
  ASSERT_TRUE(p && other);
  // Two providers loaded from the same fixture and one fake environment are expected to draw
  // different 32-byte keys.
  EXPECT_NE(MockProviderTestPeer::Key(*p), MockProviderTestPeer::Key(*other));
  EXPECT_EQ(MockProviderTestPeer::Key(*p).size(), 32u);

  const std::string good = *p->IssueToken("alice");
  // The payload part lies between the first and last dots of the good token.
  const std::string payload = good.substr(good.find('.') + 1, good.rfind('.') - good.find('.') - 1);
  const int64_t now = UnixSeconds(env_.Now());
  // Claims for the hand-signed tokens carry an exp one minute ahead. not_yet adds an nbf one
  // second ahead, and bad_exp replaces exp with a string.
  const Json claims = {{"sub", "alice"}, {"groups", {"tessary_admin"}}, {"exp", now + 60}};
  Json not_yet = claims;
  not_yet["nbf"] = now + 1;
  Json bad_exp = claims;
  bad_exp["exp"] = "soon";

  struct Case {
    std::string name, token, want;
  };
  // The alg none token has an empty third part, yet the expected message shows it passing Parse
  // and being refused at the algorithm check. The payload-changed token keeps the original header
  // and signature over new claims.
  const Case cases[] = {
      {"another key", *other->IssueToken("alice"),
       "verify mock token: token signature is invalid: signature is invalid"},
      {"alg none", core::Base64URLEncode(R"({"alg":"none","typ":"JWT"})") + "." + payload + ".",
       "verify mock token: token signature is invalid: signing method none is invalid"},
      {"HS512 with the right key", forge(*p, "HS512", claims),
       "verify mock token: token signature is invalid: signing method HS512 is invalid"},
      {"HS384 with the right key", forge(*p, "HS384", claims),
       "verify mock token: token signature is invalid: signing method HS384 is invalid"},
      {"payload changed",
       good.substr(0, good.find('.') + 1) +
           core::Base64URLEncode(R"({"sub":"alice","groups":["tessary_admin"],"exp":9999999999})") +
           good.substr(good.rfind('.')),
       "verify mock token: token signature is invalid: signature is invalid"},
      {"not yet valid", forge(*p, "HS256", not_yet),
       "verify mock token: token has invalid claims: token is not valid yet"},
      {"exp not a number", forge(*p, "HS256", bad_exp),
       "verify mock token: token has invalid claims: claim \"exp\" is not a number"},
      {"garbage", "not.a.token", "verify mock token: token is malformed: "},
      {"two parts", "abc.def", "verify mock token: token is malformed: "},
  };
  // Each expected message is compared as a prefix, so the malformed-token cases need not match the
  // parser's text.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto user = p->Verify(core::Context::Background(), c.token);
    ASSERT_FALSE(user.has_value());
    EXPECT_TRUE(user.error().Message().starts_with(c.want)) << user.error().Message();
  }
  // The right key and algorithm with forged claims verifies: the key is what protects.
  EXPECT_TRUE(p->Verify(core::Context::Background(), forge(*p, "HS256", claims)).has_value());
}

TEST_F(MockProviderTest, ExpiryHasNoLeeway) {
  auto p = Load(kFixture);
  ASSERT_TRUE(p);
  const std::string token = *p->IssueToken("bob");
  const core::Time issued = env_.Now();

  // IssueToken ran with no advance, so exp is exactly one hour after issued. One nanosecond before
  // passes, and the exact instant fails.
  env_.Set(issued + std::chrono::hours(1) - std::chrono::nanoseconds(1));
  EXPECT_TRUE(p->Verify(core::Context::Background(), token).has_value());
  env_.Set(issued + std::chrono::hours(1));
  auto expired = p->Verify(core::Context::Background(), token);
  ASSERT_FALSE(expired.has_value());
  EXPECT_EQ(expired.error().Message(),
            "verify mock token: token has invalid claims: token is expired");
}

}  // namespace
}  // namespace tessary::auth
