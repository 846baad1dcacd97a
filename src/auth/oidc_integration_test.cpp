// The OpenID Connect provider against a real one: the npm package oidc-provider, started with
// node on a free loopback port (tests/oidc/provider.mjs). A libcurl "browser" keeping cookies
// walks the provider's login and consent forms; OIDCProvider does discovery and the code
// exchange. Skips when node or the installed package is missing.
#include <curl/curl.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>

#include "auth/oidc.h"
#include "auth/testing/node_provider.h"
#include "core/crypto.h"
#include "core/unicode.h"
#include "core/url.h"

namespace tessary::auth {
namespace {

namespace fs = std::filesystem;

// Client secret passed to every NewOIDCProvider in these tests.
constexpr const char* kSecret = "tessary-test-secret";

using testing::Browser;
using testing::findOnPath;
using testing::freePort;
using testing::htmlUnescape;
using testing::NodeProvider;
using testing::Page;
using testing::sourceDir;

// One provider process serves the whole suite; the static members carry its ports, URLs and start
// outcome to each test.
class RealProviderTest : public ::testing::Test {
 protected:
  // A missing node or package sets skip_ and starts nothing. Otherwise up to three attempts each
  // pick new ports, so one port taken between freePort and Start does not sink the suite.
  static void SetUpTestSuite() {
    auto node = findOnPath("node");
    const fs::path dir = sourceDir() / "tests" / "oidc";
    if (!node) {
      skip_ = "node is not installed";
      return;
    }
    if (!fs::exists(dir / "node_modules" / "oidc-provider" / "package.json")) {
      skip_ = "oidc-provider is not installed (run scripts/install-deps.sh)";
      return;
    }
    provider_ = new NodeProvider();
    for (int attempt = 0; attempt < 3; ++attempt) {
      port_ = freePort();
      issuer_ = "http://127.0.0.1:" + std::to_string(port_);
      // No server listens on this port: Authorize recognises the callback URL by its prefix and
      // never fetches it.
      callback_ = "http://127.0.0.1:" + std::to_string(freePort()) + "/oidc/callback";
      start_error_ = provider_->Start(*node, dir / "provider.mjs", port_, callback_);
      if (start_error_.empty()) return;
      provider_->Stop();
    }
  }
  static void TearDownTestSuite() {
    delete provider_;
    provider_ = nullptr;
  }

  // A missing tool skips each test; a provider that failed three starts fails each test and shows
  // the last start error.
  void SetUp() override {
    if (!skip_.empty()) GTEST_SKIP() << skip_;
    ASSERT_EQ(start_error_, "");
  }

  Result<std::unique_ptr<OIDCProvider>> New(const std::string& client_id) {
    return NewOIDCProvider(core::Context::Background(), issuer_, client_id, kSecret, callback_);
  }

  // Walks from the authorisation URL through login and consent to our callback, signing in as
  // `login`; returns the callback's query.
  core::Values Authorize(const std::string& auth_url, const std::string& login) {
    // A fresh Browser per walk, so no cookies carry over from one test's login to the next.
    Browser browser;
    std::string url = auth_url;
    // The step limit ends a redirect loop with a failure instead of hanging.
    for (int step = 0; step < 12; ++step) {
      if (url.starts_with(callback_)) {
        // The query after '?' is parsed. When there is no '?', npos + 1 wraps to 0 and the whole
        // URL is parsed instead.
        auto q = core::ParseQuery(url.substr(url.find('?') + 1));
        EXPECT_TRUE(q.has_value());
        return q.value_or(core::Values{});
      }
      Page page = browser.Get(url);
      if (page.status >= 300 && page.status < 400) {
        // A relative Location is resolved against the issuer's origin.
        url = page.location.starts_with("/") ? issuer_ + page.location : page.location;
        continue;
      }
      EXPECT_EQ(page.status, 200) << url << "\n" << page.body;
      if (page.status != 200) break;
      // A login or consent form: post it as a person would.
      std::smatch action, prompt;
      // Takes the first form's action and its hidden prompt value. A "login" prompt also posts the
      // credentials; any other prompt (consent) is posted with the prompt alone.
      if (!std::regex_search(page.body, action, std::regex(R"re(<form[^>]*action="([^"]+)")re")) ||
          !std::regex_search(page.body, prompt,
                             std::regex(R"re(name="prompt" value="([a-z]+)")re"))) {
        ADD_FAILURE() << "no form on " << url << "\n" << page.body;
        break;
      }
      core::Values form{{"prompt", prompt[1]}};
      if (prompt[1] == "login") {
        form.Add("login", login);
        form.Add("password", "any password");
      }
      // The action comes from HTML, so entities such as &amp; are unescaped before posting.
      Page answer = browser.Post(htmlUnescape(action[1]), form);
      // A successful form post answers with a redirect; its Location becomes the next step.
      if (answer.status < 300 || answer.status >= 400) {
        ADD_FAILURE() << "form post answered " << answer.status << "\n" << answer.body;
        break;
      }
      url = answer.location.starts_with("/") ? issuer_ + answer.location : answer.location;
    }
    ADD_FAILURE() << "never reached the callback";
    return {};
  }

  static inline NodeProvider* provider_ = nullptr;
  static inline std::string skip_;
  static inline std::string start_error_;
  static inline uint16_t port_ = 0;
  static inline std::string issuer_;
  static inline std::string callback_;
};

// The same verifier goes to AuthCodeURL and to Login, so the challenge matches; 32 bytes encode to
// at least the 43 characters PKCE requires.
const std::string kVerifier = core::Base64URLEncode(std::string(32, '\x5a'));

// Covers the state round trip, claims taken from userinfo, and refusal of a reused code.
TEST_F(RealProviderTest, AdminLogsInWithGroupsFromUserinfo) {
  auto p = New("tessary");
  ASSERT_TRUE(p.has_value()) << p.error().Message();
  const std::string state = core::HexEncode(core::RandomBytes(16).value());
  const core::Values callback = Authorize((*p)->AuthCodeURL(state, kVerifier), "admin");
  ASSERT_EQ(callback.Get("state"), state);
  ASSERT_FALSE(callback.Get("code").empty()) << callback.Encode();

  auto user = (*p)->Login(core::Context::Background(), callback.Get("code"), kVerifier);
  ASSERT_TRUE(user.has_value()) << user.error().Message();
  EXPECT_EQ(*user, (User{.Sub = "admin",
                         .Email = "admin@example.com",
                         .DisplayName = "Ada Admin",
                         .Groups = {"tessary_admin"},
                         .Guest = false}));
  EXPECT_TRUE(user->IsAdmin());

  // A code is good once.
  auto again = (*p)->Login(core::Context::Background(), callback.Get("code"), kVerifier);
  ASSERT_FALSE(again.has_value());
  // The reused code fails at the token endpoint, and its "invalid_grant" error comes through
  // exchange's oauth2 message format.
  EXPECT_TRUE(again.error().Message().starts_with("exchange oidc code: oauth2: \"invalid_grant\""))
      << again.error().Message();
}

// This client needs the credentials in the form, so exchange's first Basic attempt fails and the
// Post retry must succeed.
TEST_F(RealProviderTest, FormClientAuthenticationAndUserWithoutGroups) {
  auto p = New("tessary-post");  // accepts client_secret_post only
  ASSERT_TRUE(p.has_value()) << p.error().Message();
  const core::Values callback = Authorize((*p)->AuthCodeURL("s1", kVerifier), "nogroup");
  ASSERT_EQ(callback.Get("state"), "s1");
  auto user = (*p)->Login(core::Context::Background(), callback.Get("code"), kVerifier);
  ASSERT_TRUE(user.has_value()) << user.error().Message();
  EXPECT_EQ(user->Sub, "nogroup");
  EXPECT_EQ(user->DisplayName, "Nora Nogroup");
  // With no groups claim in userinfo, Groups stays empty.
  EXPECT_TRUE(user->Groups.empty());
  EXPECT_FALSE(user->Authorized());
}

// A verifier whose S256 digest differs from the challenge sent earlier makes the token endpoint
// refuse the code.
TEST_F(RealProviderTest, WrongVerifierIsRefused) {
  auto p = New("tessary");
  ASSERT_TRUE(p.has_value()) << p.error().Message();
  const core::Values callback = Authorize((*p)->AuthCodeURL("s2", kVerifier), "admin");
  const std::string other = core::Base64URLEncode(std::string(32, '\x11'));
  auto user = (*p)->Login(core::Context::Background(), callback.Get("code"), other);
  ASSERT_FALSE(user.has_value());
  EXPECT_TRUE(user.error().Message().starts_with("exchange oidc code: oauth2: \"invalid_grant\""))
      << user.error().Message();
}

// The slash is trimmed for the discovery fetch, so the document loads, but its issuer lacks the
// slash and the exact comparison fails.
TEST_F(RealProviderTest, DiscoveryRefusesAnotherIssuer) {
  auto p =
      NewOIDCProvider(core::Context::Background(), issuer_ + "/", "tessary", kSecret, callback_);
  ASSERT_FALSE(p.has_value());
  EXPECT_TRUE(p.error().Message().starts_with(
      "discover oidc provider: oidc: issuer did not match the issuer returned by provider"))
      << p.error().Message();
}

}  // namespace
}  // namespace tessary::auth
