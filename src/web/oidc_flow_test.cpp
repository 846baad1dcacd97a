// The OpenID Connect login through our handlers.
//
// OIDCCallbackTest runs the handlers in-process against a scripted provider on loopback (every
// answer under the test's control: a userinfo subject that differs, a user without groups).
// RealProviderFlowTest drives the whole flow against a real provider, the npm package
// oidc-provider started with node (tests/oidc/provider.mjs), through our handlers on an
// http::Server, with libcurl as the browser (cookie engine on, redirects followed). It skips
// when node or the provider's packages are missing.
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
#include <functional>
#include <optional>
#include <regex>
#include <thread>

#include <nlohmann/json.hpp>

#include "auth/jwt.h"
#include "auth/oidc.h"
#include "auth/testing/node_provider.h"
#include "auth/testing/server.h"
#include "core/crypto.h"
#include "core/url.h"
#include "http/server.h"
#include "web/test_support.h"

namespace tessary::web {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using testing::WebTest;

// ---- A scripted provider, in-process -----------------------------------------------------------

const auth::Jwk& signingKey() {
  // The function-local static makes every call return one key. The JWKS the provider serves and
  // the ID tokens it signs under kid "k1" therefore always agree within the process.
  static const auth::Jwk key = *auth::Jwk::GenerateRSA(2048, "k1");
  return key;
}

// This provider answers discovery, JWKS, token and userinfo requests from fixed data. Tests change
// userinfo or the posted code to script a failure.
struct ScriptedProvider {
  std::string issuer;
  // This pointer is dereferenced when /token is answered, so it must be set before any callback
  // runs. SetUp sets it.
  core::Env* env = nullptr;  // the clock of the tokens it signs
  Json userinfo = {{"sub", "u-1"},
                   {"email", "ada@example.com"},
                   {"name", "Ada Lovelace"},
                   {"groups", {"tessary_member"}}};

  auth::testing::TestReply Handle(const auth::testing::TestRequest& r) {
    if (r.path == "/.well-known/openid-configuration") {
      // Every endpoint sits under issuer. SetUp sets issuer to the loopback server's URL, so
      // discovery names the same issuer the client was given.
      return {200, Json{{"issuer", issuer},
                        {"authorization_endpoint", issuer + "/auth"},
                        {"token_endpoint", issuer + "/token"},
                        {"userinfo_endpoint", issuer + "/me"},
                        {"jwks_uri", issuer + "/jwks"},
                        {"id_token_signing_alg_values_supported", {"RS256"}}}
                       .dump()};
    }
    if (r.path == "/jwks") {
      return {200, Json{{"keys", {Json::parse(signingKey().PublicJSON())}}}.dump()};
    }
    if (r.path == "/token") {
      auto form = core::ParseQuery(r.body);
      // Only the code code-1 is accepted. Any other code gets invalid_grant, which the "code
      // refused" case expects to surface as a 502.
      if (!form || form->Get("code") != "code-1") return {400, R"({"error":"invalid_grant"})"};
      // The timestamps come from the test clock in whole seconds. For example, now=1000 gives iat
      // 1000 and exp 1600, so the token stays valid under env_. The aud value matches the client
      // id "tessary" given in SetUp.
      const auto now =
          std::chrono::duration_cast<std::chrono::seconds>(env->Now().time_since_epoch()).count();
      const Json claims = {
          {"iss", issuer}, {"sub", "u-1"}, {"aud", "tessary"}, {"iat", now}, {"exp", now + 600}};
      auto id_token = auth::SignJWS(signingKey(), "RS256", "k1", claims.dump());
      // Each exchange gets a new access token: at-1, then at-2.
      return {200, Json{{"access_token", "at-" + std::to_string(++tokens)},
                        {"token_type", "Bearer"},
                        {"expires_in", 600},
                        {"id_token", *id_token}}
                       .dump()};
    }
    // The userinfo body is returned as scripted. Its sub is compared with the ID token's fixed
    // "u-1".
    if (r.path == "/me") return {200, userinfo.dump()};
    return {404, "{}"};
  }
  // This counter numbers the access tokens above.
  int tokens = 0;
};

class OIDCCallbackTest : public WebTest {
 protected:
  // fake_ is declared before server_, so it is built first and destroyed last. The lambda forwards
  // each loopback request to a live fake_.
  OIDCCallbackTest() : server_([this](const auto& r) { return fake_.Handle(r); }) {}

  void SetUp() override {
    WebTest::SetUp();
    // The issuer must be set before NewOIDCProvider is called with it.
    fake_.issuer = server_.URL();
    fake_.env = &env_;
    auto p = auth::NewOIDCProvider(testing::Ctx(), fake_.issuer, "tessary", "secret",
                                   "http://docs.example.com:8080/oidc/callback", {.env = &env_});
    ASSERT_TRUE(p.has_value()) << p.error().Message();
    oidc_ = std::move(*p);
    // Building with a provider switches the handlers to OpenID Connect mode, where /login/mock
    // answers 404.
    Build(oidc_.get());
  }

  // The cookies a started login leaves in the browser.
  std::map<std::string, std::string> Start(const std::string& next) {
    // This uses EXPECT rather than ASSERT because the helper returns a value. Callers get empty
    // strings for any cookie that was not set.
    auto w = Call("GET", "/login/oidc?next=" + core::QueryEscape(next));
    EXPECT_EQ(w.Code(), 303);
    return {{"tessary_oidc_state", SetCookieValue(w, "tessary_oidc_state")},
            {"tessary_oidc_verifier", SetCookieValue(w, "tessary_oidc_verifier")},
            {"tessary_oidc_next", SetCookieValue(w, "tessary_oidc_next")}};
  }

  ScriptedProvider fake_;
  auth::testing::LoopbackServer server_;
  std::unique_ptr<auth::OIDCProvider> oidc_;
};

TEST_F(OIDCCallbackTest, StartSetsTheThreeCookiesAndRedirectsToTheProvider) {
  testing::LogCapture logs;
  auto w = Call("GET", "/login/oidc?next=%2Fsearch%3Fq%3Dx");
  ASSERT_EQ(w.Code(), 303);
  const std::string state = SetCookieValue(w, "tessary_oidc_state");
  const std::string verifier = SetCookieValue(w, "tessary_oidc_verifier");
  // The state is 32 lowercase hex characters. The verifier is 43 characters from the URL-safe
  // base64 alphabet.
  EXPECT_TRUE(std::regex_match(state, std::regex("[0-9a-f]{32}"))) << state;
  EXPECT_TRUE(std::regex_match(verifier, std::regex("[A-Za-z0-9_-]{43}"))) << verifier;
  for (const char* name : {"tessary_oidc_state", "tessary_oidc_verifier", "tessary_oidc_next"}) {
    // Each start cookie lives 300 seconds.
    EXPECT_TRUE(
        SetCookieLine(w, name).ends_with("; Path=/; Max-Age=300; HttpOnly; Secure; SameSite=Lax"))
        << SetCookieLine(w, name);
  }
  EXPECT_EQ(SetCookieValue(w, "tessary_oidc_next"), "/search?q=x");
  // The redirect is exactly the provider's authorization URL built from the state and verifier
  // just stored in the cookies.
  EXPECT_EQ(w.Headers().Get("Location"), oidc_->AuthCodeURL(state, verifier));
  EXPECT_EQ(logs.WithMsg("oidc login: redirecting to authorization endpoint").size(), 1u);

  // The start with a foreign next keeps "/"; somebody signed in goes home.
  EXPECT_EQ(Start("https://evil")["tessary_oidc_next"], "/");
  EXPECT_EQ(Start("/\t/evil.example")["tessary_oidc_next"], "/");
  EXPECT_EQ(Start("/%0a/evil.example")["tessary_oidc_next"], "/");
  const std::string sid = SignIn("u-9", {"tessary_member"});
  // A signed-in visitor is sent home instead of starting a new login.
  EXPECT_EQ(Call("GET", "/login/oidc", {{"tessary_session", sid}}).Headers().Get("Location"), "/");
}

TEST_F(OIDCCallbackTest, RefusalsAnswerInOrderAndStoreNothing) {
  struct Case {
    std::string name;
    // change edits the callback's cookies and query before the request. start_cookies_cleared says
    // whether the answer clears the state cookie.
    std::function<void(std::map<std::string, std::string>&, std::string&)> change;
    int status;
    std::string answer;
    std::vector<std::string> events;
    bool start_cookies_cleared;
  };
  // The empty-state case shows that an empty cookie does not match an empty query value. The
  // missing verifier is refused without any login event. Only the refused code clears the start
  // cookies.
  const Case cases[] = {
      {"provider error",
       [](auto&, std::string& q) { q = "error=access_denied&error_description=no&" + q; },
       502,
       "oidc login failed\n",
       {"oidc/error"},
       false},
      {"no state cookie",
       [](auto& c, std::string&) { c.erase("tessary_oidc_state"); },
       400,
       "invalid state\n",
       {"oidc/error"},
       false},
      {"other state",
       [](auto& c, std::string&) { c["tessary_oidc_state"] = "0123"; },
       400,
       "invalid state\n",
       {"oidc/error"},
       false},
      {"empty state on both sides",
       [](auto& c, std::string& q) {
         c["tessary_oidc_state"] = "";
         q = "code=code-1&state=";
       },
       400,
       "invalid state\n",
       {"oidc/error"},
       false},
      {"no verifier cookie",
       [](auto& c, std::string&) { c.erase("tessary_oidc_verifier"); },
       400,
       "invalid state\n",
       {},
       false},
      {"code refused",
       [](auto&, std::string& q) { q += "&code=other"; },
       502,
       "failed to complete oidc login\n",
       {"oidc/error"},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::RecordingObserver fresh;
    web_->Obs = &fresh;
    auto cookies = Start("/whoami");
    // The query starts with the state from the cookie. It gets code=code-1 below unless change
    // already added a code, as the "code refused" case does.
    std::string query = "state=" + cookies["tessary_oidc_state"];
    c.change(cookies, query);
    if (query.find("code=") == std::string::npos) query += "&code=code-1";
    auto w = Call("GET", "/oidc/callback?" + query, cookies);
    EXPECT_EQ(w.Code(), c.status);
    EXPECT_EQ(w.Body(), c.answer);
    EXPECT_EQ(fresh.Logins(), c.events);
    // This compares whether a clearing line was sent against the expected flag.
    EXPECT_EQ(SetCookieLine(w, "tessary_oidc_state") ==
                  "tessary_oidc_state=; Path=/; Max-Age=0; HttpOnly; Secure; SameSite=Lax",
              c.start_cookies_cleared);
    EXPECT_EQ(SetCookieLine(w, "tessary_session"), "");
    web_->Obs = &observer_;
  }
  // No case stored a user.
  EXPECT_EQ(Count("SELECT count(*) FROM users"), "0");
}

TEST_F(OIDCCallbackTest, UserinfoSubjectMustMatchTheIDToken) {
  testing::LogCapture logs;
  // The ID token keeps sub u-1 while userinfo now says u-2. The mismatch fails the login with the
  // logged message.
  fake_.userinfo["sub"] = "u-2";
  auto cookies = Start("/whoami");
  auto w =
      Call("GET", "/oidc/callback?code=code-1&state=" + cookies["tessary_oidc_state"], cookies);
  EXPECT_EQ(w.Code(), 502);
  EXPECT_EQ(w.Body(), "failed to complete oidc login\n");
  EXPECT_EQ(observer_.Logins(), std::vector<std::string>{"oidc/error"});
  auto lines = logs.WithMsg("oidc login: failed");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["error"], "userinfo subject \"u-2\" does not match id token subject \"u-1\"");
  EXPECT_EQ(Count("SELECT count(*) FROM users"), "0");
}

TEST_F(OIDCCallbackTest, CallbackCompletesTheLogin) {
  auto cookies = Start("/whoami?a=1");
  auto w =
      Call("GET", "/oidc/callback?code=code-1&state=" + cookies["tessary_oidc_state"], cookies);
  ASSERT_EQ(w.Code(), 303) << w.Body();
  // The next value comes back from the next cookie.
  EXPECT_EQ(w.Headers().Get("Location"), "/whoami?a=1");
  // A completed login clears all three start cookies.
  for (const char* name : {"tessary_oidc_state", "tessary_oidc_verifier", "tessary_oidc_next"}) {
    EXPECT_EQ(SetCookieLine(w, name),
              std::string(name) + "=; Path=/; Max-Age=0; HttpOnly; Secure; SameSite=Lax");
  }
  const std::string sid = SetCookieValue(w, "tessary_session");
  // The session's user id is the subject u-1.
  EXPECT_EQ(Call("GET", "/whoami", {{"tessary_session", sid}}).Body(),
            "u-1\n" + web_->CSRFToken(sid));
  EXPECT_EQ(observer_.Logins(), std::vector<std::string>{"oidc/ok"});

  // Without a next cookie the login returns home; without groups it is refused.
  cookies = Start("/x");
  cookies.erase("tessary_oidc_next");
  w = Call("GET", "/oidc/callback?code=code-1&state=" + cookies["tessary_oidc_state"], cookies);
  EXPECT_EQ(w.Headers().Get("Location"), "/");
  // An empty group list refuses the login with 403. The events add up on observer_: two successes,
  // then the denial.
  fake_.userinfo["groups"] = Json::array();
  cookies = Start("/x");
  w = Call("GET", "/oidc/callback?code=code-1&state=" + cookies["tessary_oidc_state"], cookies);
  EXPECT_EQ(w.Code(), 403);
  EXPECT_EQ(observer_.Logins(), (std::vector<std::string>{"oidc/ok", "oidc/ok", "oidc/denied"}));
}

TEST_F(OIDCCallbackTest, LoginPageOffersTheProviderAndNoMockUsers) {
  auto w = Call("GET", "/login?next=%2Fsearch%3Fq%3Da%2Bb");
  ASSERT_EQ(w.Code(), 200);
  // The next value decodes to /search?q=a+b and is escaped again unchanged inside the button's
  // href.
  EXPECT_NE(
      w.Body().find("<a class=\"btn primary\" href=\"/login/oidc?next=%2Fsearch%3Fq%3Da%2Bb\">"
                    "Log in</a>"),
      std::string::npos);
  EXPECT_NE(w.Body().find("Log in with your account to read and search the documentation."),
            std::string::npos);
  EXPECT_EQ(w.Body().find("mock-user-list"), std::string::npos);
  EXPECT_EQ(Call("POST", "/login/mock", {}, {}, "sub=alice").Code(), 404);
}

TEST_F(OIDCCallbackTest, FailingRandomSourceAtStart) {
  int calls = 0;
  // The random source succeeds on its first call, returning n 'k' characters, and fails on every
  // later call. The failure is logged as state generation, and no start cookie is set.
  auto h = NewHandlers(
      {.Sessions = sessions_.get(), .Users = users_.get(), .OIDC = oidc_.get(), .Env = &env_},
      [&calls](size_t n) -> Result<std::string> {
        if (++calls > 1) return Fail(Error::New("entropy gone"));
        return std::string(n, 'k');
      });
  ASSERT_TRUE(h.has_value());
  testing::LogCapture logs;
  http::Request r = http::NewTestRequest("GET", "/login/oidc");
  http::ResponseRecorder w;
  (*h)->HandleOIDCStart(w, r);
  EXPECT_EQ(w.Code(), 500);
  EXPECT_EQ(w.Body(), "failed to start login\n");
  EXPECT_EQ(SetCookieLine(w, "tessary_oidc_state"), "");
  auto lines = logs.WithMsg("oidc login: failed to generate state");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["error"], "entropy gone");
}

// ---- The real provider -------------------------------------------------------------------------

using auth::testing::Browser;
using auth::testing::findOnPath;
using auth::testing::freePort;
using auth::testing::htmlUnescape;
using auth::testing::NodeProvider;
using auth::testing::Page;
using auth::testing::sourceDir;

class RealProviderFlowTest : public ::testing::Test {
 protected:
  // This runs once for the suite. A missing node or package sets skip_, and each test then skips
  // in SetUp.
  static void SetUpTestSuite() {
    auto node = findOnPath("node");
    const fs::path dir = sourceDir() / "tests" / "oidc";
    if (!node) {
      skip_ = "node is not installed: the real OpenID Connect provider cannot run";
      return;
    }
    if (!fs::exists(dir / "node_modules" / "oidc-provider" / "package.json")) {
      skip_ = "oidc-provider is not installed (run scripts/install-deps.sh or make test)";
      return;
    }
    env_ = new Env();
    // Each attempt picks new ports and stops the provider on failure. A port reported free can be
    // taken before it is bound. If all three attempts fail, start_error_ holds the last error and
    // every test fails in SetUp.
    for (int attempt = 0; attempt < 3; ++attempt) {
      env_->site_port = freePort();
      const uint16_t provider_port = freePort();
      env_->issuer = "http://127.0.0.1:" + std::to_string(provider_port);
      env_->site = "http://127.0.0.1:" + std::to_string(env_->site_port);
      start_error_ = env_->provider.Start(*node, dir / "provider.mjs", provider_port,
                                          env_->site + "/oidc/callback");
      if (start_error_.empty()) start_error_ = env_->Serve();
      if (start_error_.empty()) return;
      env_->provider.Stop();
    }
  }
  static void TearDownTestSuite() {
    delete env_;
    // env_'s destructor shuts the server down and stops the provider.
    env_ = nullptr;
  }

  void SetUp() override {
    if (!skip_.empty()) GTEST_SKIP() << skip_;
    ASSERT_EQ(start_error_, "");
  }

  // Our site over a real server, with the real provider behind it.
  struct Env {
    NodeProvider provider;
    std::string issuer, site;
    uint16_t site_port = 0;
    testing::TempDir dir;
    std::unique_ptr<services::db::DB> store;
    std::unique_ptr<services::SessionService> sessions;
    std::unique_ptr<services::UserService> users;
    std::unique_ptr<auth::OIDCProvider> oidc;
    testing::RecordingObserver observer;
    std::unique_ptr<Handlers> web;
    std::unique_ptr<http::Mux> mux;
    std::unique_ptr<http::Server> server;
    std::jthread serving;

    std::string Serve() {
      // The store is opened only once, so a retry reuses it. The provider client, handlers, mux
      // and server are rebuilt for the new ports.
      if (!store) {
        auto opened = services::db::Open(testing::Ctx(), dir.path());
        if (!opened) return opened.error().Message();
        store = std::move(*opened);
        sessions = std::make_unique<services::SessionService>(*store);
        users = std::make_unique<services::UserService>(*store);
      }
      auto p = auth::NewOIDCProvider(testing::Ctx(), issuer, "tessary", "tessary-test-secret",
                                     site + "/oidc/callback");
      if (!p) return p.error().Message();
      oidc = std::move(*p);
      auto h = NewHandlers(
          {.Sessions = sessions.get(), .Users = users.get(), .OIDC = oidc.get(), .Obs = &observer});
      if (!h) return h.error().Message();
      web = std::move(*h);
      mux = std::make_unique<http::Mux>();
      testing::WireRoutes(*web, *mux);
      server = std::make_unique<http::Server>(http::ServerOptions{
          .addr = "127.0.0.1:" + std::to_string(site_port), .handler = mux->AsHandler()});
      if (auto listening = server->Listen(); !listening) return listening.error().Message();
      // Serve runs on its own thread until Shutdown in the destructor. Its result is discarded.
      serving = std::jthread([this] { (void)server->Serve(); });
      return "";
    }
    // The server is shut down with a five-second limit before the thread is joined, so join does
    // not wait on a server that is still serving.
    ~Env() {
      if (server) (void)server->Shutdown(std::chrono::seconds(5));
      if (serving.joinable()) serving.join();
      provider.Stop();
    }
  };

  // From our start route through the provider's login and consent forms (as `login`) and on,
  // with every redirect address passed through `hop`; the first answer that is neither a
  // redirect nor a provider form is returned.
  Page SignInAs(Browser& browser, const std::string& login, const std::string& next,
                const std::function<std::string(std::string)>& hop = {}) {
    Page page = browser.Follow(
        browser.Get(env_->site + "/login/oidc?next=" + core::QueryEscape(next)), hop);
    // The loop handles at most four provider pages, and only while the page is a 200 from the
    // issuer. Each page must offer a form action and a prompt value.
    for (int step = 0; step < 4 && page.status == 200 && page.url.starts_with(env_->issuer);
         ++step) {
      std::smatch action, prompt;
      if (!std::regex_search(page.body, action, std::regex(R"re(<form[^>]*action="([^"]+)")re")) ||
          !std::regex_search(page.body, prompt,
                             std::regex(R"re(name="prompt" value="([a-z]+)")re"))) {
        ADD_FAILURE() << "no form at " << page.url << "\n" << page.body;
        return page;
      }
      core::Values form{{"prompt", prompt[1]}};
      // Only the login prompt gets credentials, with a fixed password. Other prompts post just
      // their prompt name.
      if (prompt[1] == "login") {
        form.Add("login", login);
        form.Add("password", "any password");
      }
      // The action is HTML-unescaped and resolved against the page's address.
      Page posted = browser.Post(Browser::Absolute(page.url, htmlUnescape(action[1])), form);
      page = browser.Follow(posted, hop);
    }
    return page;
  }

  std::string Count(const std::string& sql) { return testing::QueryText(*env_->store, sql); }

  // These are shared by every test in the suite, so rows and observer events pile up across tests.
  static inline Env* env_ = nullptr;
  static inline std::string skip_;
  static inline std::string start_error_;
};

TEST_F(RealProviderFlowTest, AdminSignsInUsesTheSiteAndSignsOut) {
  Browser browser;
  Page page = SignInAs(browser, "admin", "/whoami");
  ASSERT_EQ(page.status, 200) << page.url << "\n" << page.body;
  EXPECT_EQ(page.url, env_->site + "/whoami");
  const auto sid = browser.CookieValue("tessary_session");
  ASSERT_TRUE(sid.has_value());
  EXPECT_EQ(page.body, "admin\n" + env_->web->CSRFToken(*sid));
  // The start cookies are gone; the session cookie is HttpOnly and Secure.
  EXPECT_FALSE(browser.CookieValue("tessary_oidc_state").has_value());
  EXPECT_FALSE(browser.CookieValue("tessary_oidc_verifier").has_value());
  EXPECT_FALSE(browser.CookieValue("tessary_oidc_next").has_value());
  // This is a libcurl cookie-file line. The #HttpOnly_ prefix marks HttpOnly, and the fourth
  // field, TRUE, marks Secure.
  EXPECT_TRUE(
      browser.CookieLine("tessary_session").starts_with("#HttpOnly_127.0.0.1\tFALSE\t/\tTRUE"))
      << browser.CookieLine("tessary_session");
  // The groups column holds a JSON array.
  EXPECT_EQ(Count("SELECT email || ' ' || display_name || ' ' || \"groups\" FROM users WHERE id = "
                  "'admin'"),
            "admin@example.com Ada Admin [\"tessary_admin\"]");
  EXPECT_EQ(browser.Get(env_->site + "/admin").body, "admin");

  // Logging out is a form post from our own page with its token.
  Page out = browser.Post(env_->site + "/logout", {{"csrf_token", env_->web->CSRFToken(*sid)}},
                          {"Origin: " + env_->site});
  EXPECT_EQ(out.status, 303);
  out = browser.Follow(out);
  EXPECT_EQ(out.url, env_->site + "/login?loggedout=1");
  EXPECT_NE(out.body.find("You have been logged out."), std::string::npos);
  EXPECT_FALSE(browser.CookieValue("tessary_session").has_value());
  // The row is looked up by the sha256_hex of the cookie value.
  EXPECT_EQ(Count("SELECT count(*) FROM sessions WHERE id = sha256_hex('" + *sid + "')"), "0");

  // Signed out, the guarded page sends the browser to the login page, which offers the provider.
  Page again = browser.Follow(browser.Get(env_->site + "/whoami"));
  // The guarded page redirects to the login page with the path it came from as next.
  EXPECT_EQ(again.url, env_->site + "/login?next=%2Fwhoami");
  EXPECT_NE(again.body.find("href=\"/login/oidc?next=%2Fwhoami\""), std::string::npos);
}

TEST_F(RealProviderFlowTest, UserWithoutGroupIsRefusedAndNothingIsStored) {
  Browser browser;
  Page page = SignInAs(browser, "nogroup", "/");
  EXPECT_EQ(page.status, 403);
  EXPECT_NE(page.body.find("your account isn&#39;t a member of any recognized group"),
            std::string::npos);
  EXPECT_FALSE(browser.CookieValue("tessary_session").has_value());
  EXPECT_EQ(Count("SELECT count(*) FROM users WHERE id = 'nogroup'"), "0");
  EXPECT_EQ(Count("SELECT count(*) FROM sessions WHERE user_id = 'nogroup'"), "0");
}

TEST_F(RealProviderFlowTest, WrongStateIsRefused) {
  Browser browser;
  // Only the callback address is changed, with its state replaced by forged. The state cookie
  // keeps the real value.
  Page page = SignInAs(browser, "admin", "/", [this](std::string url) {
    if (url.starts_with(env_->site + "/oidc/callback")) {
      url = std::regex_replace(url, std::regex("state=[^&]*"), "state=forged");
    }
    return url;
  });
  EXPECT_EQ(page.status, 400);
  EXPECT_EQ(page.body, "invalid state\n");
  EXPECT_FALSE(browser.CookieValue("tessary_session").has_value());
}

TEST_F(RealProviderFlowTest, MissingVerifierCookieIsRefused) {
  Browser browser;
  Page page = SignInAs(browser, "admin", "/", [&browser, this](std::string url) {
    // The verifier cookie is dropped just before the callback is requested.
    if (url.starts_with(env_->site + "/oidc/callback")) browser.DropCookie("tessary_oidc_verifier");
    return url;
  });
  EXPECT_EQ(page.status, 400);
  EXPECT_EQ(page.body, "invalid state\n");
  EXPECT_FALSE(browser.CookieValue("tessary_session").has_value());
}

TEST_F(RealProviderFlowTest, ProviderErrorIsReported) {
  // Asking for no interaction in a browser without a provider session makes the provider
  // answer our callback with "login_required".
  Browser browser;
  // Events from earlier tests stay in the shared observer. This count lets the test check only the
  // one this flow adds.
  const size_t before = env_->observer.Logins().size();
  Page page = SignInAs(browser, "admin", "/", [this](std::string url) {
    if (url.starts_with(env_->issuer + "/auth?")) url += "&prompt=none";
    return url;
  });
  EXPECT_EQ(page.status, 502);
  EXPECT_EQ(page.body, "oidc login failed\n");
  auto logins = env_->observer.Logins();
  ASSERT_EQ(logins.size(), before + 1);
  EXPECT_EQ(logins.back(), "oidc/error");
}

}  // namespace
}  // namespace tessary::web
