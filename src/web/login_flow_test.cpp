// The login page and the mock login flow in-process, over a real SQLite database: login page,
// form post, session cookie, a signed-in request, logout; and the refusals of the mock flow.
#include <gtest/gtest.h>

#include <regex>

#include "services/errors.h"
#include "services/tokens.h"
#include "web/test_support.h"

namespace tessary::web {
namespace {

using testing::WebTest;

// The fixture calls Build with no provider, so the handlers run in mock mode: the mock login route
// answers, and the OpenID Connect routes answer 404 (see OIDCRoutesAreAbsentInMockMode).
class LoginFlowTest : public WebTest {
 protected:
  void SetUp() override {
    WebTest::SetUp();
    Build();
  }
  // Every mock post carries an Origin of kOrigin, so the cross-site check passes and the test
  // reaches the login logic. A session cookie can be passed in to act as the session the browser
  // already carries.
  http::ResponseRecorder PostMock(const std::string& body,
                                  const std::map<std::string, std::string>& cookies = {}) {
    return Call("POST", "/login/mock", cookies, {{"Origin", kOrigin}}, body);
  }
};

TEST_F(LoginFlowTest, LoginPageListsTheFixtureUsersInOrder) {
  // The next parameter decodes to /search?q="x". Its quotes must come back as &#34; in the hidden
  // field further down.
  auto w = Call("GET", "/login?next=%2Fsearch%3Fq%3D%22x%22");
  ASSERT_EQ(w.Code(), 200);
  EXPECT_EQ(w.Headers().Get("Content-Type"), "text/html; charset=utf-8");
  const std::string& page = w.Body();
  EXPECT_TRUE(page.starts_with("<!doctype html>\n<html lang=\"en\">"));
  EXPECT_NE(page.find("<title>Log in · tessary</title>"), std::string::npos);
  EXPECT_NE(page.find("<link rel=\"icon\" href=\"data:,\">"), std::string::npos);
  EXPECT_NE(page.find("<link rel=\"stylesheet\" href=\"/static/css/app.css\">"), std::string::npos);
  EXPECT_NE(page.find("<div class=\"login-card window\">"), std::string::npos);
  EXPECT_NE(page.find("<div class=\"window-title\"><h1>Log in</h1></div>"), std::string::npos);
  // One form per fixture user, in file order, names escaped, the next value carried along.
  std::vector<std::string> subs;
  // The capture group takes each hidden sub value. sregex_iterator walks the matches in page
  // order, so the vector also checks that the users appear in fixture order.
  const std::regex sub_field(R"re(<input type="hidden" name="sub" value="([^"]*)">)re");
  for (std::sregex_iterator it(page.begin(), page.end(), sub_field), end; it != end; ++it) {
    subs.push_back((*it)[1]);
  }
  // The denied fixture user nobody is still offered. The refusal only happens at the post.
  EXPECT_EQ(subs, (std::vector<std::string>{"alice", "root", "nobody"}));
  EXPECT_NE(page.find("<form method=\"post\" action=\"/login/mock\">"), std::string::npos);
  // The display name holds angle brackets. The page must show them HTML-escaped, while the users
  // table stores them raw (see the Count check in the next test).
  EXPECT_NE(page.find("<strong>Alice &lt;Reader&gt;</strong><small "
                      "class=\"mono\">alice@example.com</small>"),
            std::string::npos);
  EXPECT_NE(page.find("<input type=\"hidden\" name=\"next\" value=\"/search?q=&#34;x&#34;\">"),
            std::string::npos);
  EXPECT_NE(page.find("Development mock login — pick a fixture user to sign in as."),
            std::string::npos);
  EXPECT_NE(page.find("<p class=\"hint\">No account? <a class=\"link\" href=\"/guest\">Enter an "
                      "access code</a>.</p>"),
            std::string::npos);
  // Mock mode: no OpenID Connect button, no logged-out notice.
  EXPECT_EQ(page.find("/login/oidc"), std::string::npos);
  EXPECT_EQ(page.find("logged out"), std::string::npos);

  // //evil is a protocol-relative address that would leave the site. The carried next falls back
  // to "/".
  auto out = Call("GET", "/login?loggedout=1&next=//evil");
  EXPECT_NE(out.Body().find("<p class=\"notice info\" role=\"status\"><span "
                            "aria-hidden=\"true\">✓</span> You have been logged out.</p>"),
            std::string::npos);
  EXPECT_NE(out.Body().find("name=\"next\" value=\"/\""), std::string::npos);
  // An empty loggedout value does not bring up the notice.
  EXPECT_EQ(Call("GET", "/login?loggedout=").Body().find("logged out"), std::string::npos);
}

TEST_F(LoginFlowTest, MockLoginSignsInAndLogoutSignsOut) {
  testing::LogCapture logs;
  // The next value decodes to /whoami?a=1 and becomes the redirect target.
  auto login = PostMock("sub=alice&next=%2Fwhoami%3Fa%3D1");
  ASSERT_EQ(login.Code(), 303) << login.Body();
  EXPECT_EQ(login.Headers().Get("Location"), "/whoami?a=1");
  const std::string sid = SetCookieValue(login, "tessary_session");
  ASSERT_EQ(sid.size(), 43u);
  auto stored = sessions_->Get(testing::Ctx(), sid);
  ASSERT_TRUE(stored.has_value());
  // The cookie's Expires is the stored session's ExpiresAt in HTTP date form, so the browser drops
  // the cookie when the row expires.
  EXPECT_EQ(SetCookieLine(login, "tessary_session"),
            "tessary_session=" + sid + "; Path=/; Expires=" +
                core::FormatHTTPDate(stored->ExpiresAt) + "; HttpOnly; Secure; SameSite=Lax");
  EXPECT_EQ(stored->UserID, "alice");
  EXPECT_EQ(stored->Groups, std::vector<std::string>{"tessary_member"});
  // Count returns the query result as text. Here it is the display name and email joined by a
  // space, stored without HTML escaping.
  EXPECT_EQ(Count("SELECT display_name || ' ' || email FROM users WHERE id = 'alice'"),
            "Alice <Reader> alice@example.com");
  // The observer records one "mode/outcome" event per login attempt.
  EXPECT_EQ(observer_.Logins(), std::vector<std::string>{"mock/ok"});
  auto ok = logs.WithMsg("login succeeded");
  ASSERT_EQ(ok.size(), 1u);
  EXPECT_EQ(ok[0]["sub"], "alice");
  EXPECT_EQ(ok[0]["name"], "Alice <Reader>");
  EXPECT_EQ(ok[0]["email"], "alice@example.com");
  EXPECT_EQ(ok[0]["groups"], nlohmann::json::array({"tessary_member"}));

  // Signed in: the guarded page answers, the login page sends us home.
  const std::map<std::string, std::string> cookies = {{"tessary_session", sid}};
  auto me = Call("GET", "/whoami", cookies);
  ASSERT_EQ(me.Code(), 200);
  // /whoami answers with the user id, a newline, and the CSRF token derived from this session id.
  EXPECT_EQ(me.Body(), "alice\n" + web_->CSRFToken(sid));
  // A visitor who is already signed in and opens the login page is sent home.
  EXPECT_EQ(Call("GET", "/login", cookies).Headers().Get("Location"), "/");

  // Logout checks the origin only.
  EXPECT_EQ(Call("POST", "/logout", cookies, {{"Origin", "http://evil.example"}}).Code(), 403);
  // The refused logout left the session row in place.
  EXPECT_EQ(Count("SELECT count(*) FROM sessions"), "1");
  auto out =
      Call("POST", "/logout", cookies, {{"Origin", kOrigin}}, "csrf_token=" + web_->CSRFToken(sid));
  ASSERT_EQ(out.Code(), 303);
  EXPECT_EQ(out.Headers().Get("Location"), "/login?loggedout=1");
  EXPECT_EQ(SetCookieLine(out, "tessary_session"),
            "tessary_session=; Path=/; Max-Age=0; HttpOnly; Secure; SameSite=Lax");
  // A successful logout deletes the session row, and the cookie is cleared with Max-Age=0.
  EXPECT_EQ(Count("SELECT count(*) FROM sessions"), "0");
  EXPECT_EQ(logs.WithMsg("logout").size(), 1u);

  // The old cookie is now nobody; logging out with it again still clears it and redirects.
  EXPECT_EQ(Call("GET", "/whoami", cookies).Code(), 303);
  auto again =
      Call("POST", "/logout", cookies, {{"Origin", kOrigin}}, "csrf_token=" + web_->CSRFToken(sid));
  EXPECT_EQ(again.Code(), 303);
  EXPECT_EQ(SetCookieLine(again, "tessary_session"),
            "tessary_session=; Path=/; Max-Age=0; HttpOnly; Secure; SameSite=Lax");
}

// A token from before a restart (another secret) or none at all does not keep anyone signed in.
TEST_F(LoginFlowTest, LogoutWithAStaleTokenStillSignsOut) {
  auto login = PostMock("sub=alice");
  const std::string sid = SetCookieValue(login, "tessary_session");
  auto out = Call("POST", "/logout", {{"tessary_session", sid}}, {{"Origin", kOrigin}},
                  "csrf_token=" + std::string(64, 'a'));
  EXPECT_EQ(out.Code(), 303);
  EXPECT_EQ(out.Headers().Get("Location"), "/login?loggedout=1");
  EXPECT_EQ(Count("SELECT count(*) FROM sessions"), "0");
  // Even with no session cookie at all, logout redirects and sends a clearing Set-Cookie.
  auto none = Call("POST", "/logout", {}, {{"Origin", kOrigin}});
  EXPECT_EQ(none.Code(), 303);
  EXPECT_NE(SetCookieLine(none, "tessary_session"), "");
}

TEST_F(LoginFlowTest, AdminLoginGrantsTheAdminPages) {
  // With no next field, the redirect goes to "/".
  auto login = PostMock("sub=root");
  ASSERT_EQ(login.Code(), 303);
  EXPECT_EQ(login.Headers().Get("Location"), "/");
  const std::map<std::string, std::string> cookies = {
      {"tessary_session", SetCookieValue(login, "tessary_session")}};
  EXPECT_EQ(Call("GET", "/admin", cookies).Body(), "admin");
  EXPECT_EQ(Call("GET", "/", cookies).Code(), 200);
}

TEST_F(LoginFlowTest, NextValuesThatLeaveTheSiteReturnHome) {
  for (const char* next : {"%2F%2Fevil", "%2F%5Cevil", "https%3A%2F%2Fevil", "", "evil",
                           "/%09/evil.example", "%2F%0A%2Fevil.example", "/%250d/evil.example"}) {
    auto w = PostMock(std::string("sub=alice&next=") + next);
    EXPECT_EQ(w.Code(), 303) << next;
    EXPECT_EQ(w.Headers().Get("Location"), "/") << next;
  }
}

TEST_F(LoginFlowTest, LoginPageCarriesOnlyLocalNextValues) {
  auto w = Call("GET", "/login?next=/%09/evil.example");
  ASSERT_EQ(w.Code(), 200);
  // The tab-bearing next is dropped from the page entirely, not just escaped.
  EXPECT_EQ(w.Body().find("evil.example"), std::string::npos);
}

TEST_F(LoginFlowTest, CrossSitePostsAreRefused) {
  // A mock login is still a login: another site must not sign the visitor in.
  struct Case {
    std::string name;
    http::HeaderMap headers;
  };
  // The "other port" case shows that the port is part of the origin comparison. The "null" case
  // shows that the literal null Origin is refused.
  const Case cases[] = {
      {"no origin or referer", {}},
      {"other origin", {{"Origin", "https://evil.example"}}},
      {"other port", {{"Origin", "http://docs.example.com:9090"}}},
      {"null origin", {{"Origin", "null"}}},
      {"other referer", {{"Referer", "https://evil.example/page"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh capture per case makes the count of 1 apply to this request alone.
    testing::LogCapture logs;
    auto w = Call("POST", "/login/mock", {}, c.headers, "sub=alice");
    EXPECT_EQ(w.Code(), 403);
    EXPECT_EQ(w.Body(), "origin not allowed\n");
    EXPECT_EQ(SetCookieLine(w, "tessary_session"), "");
    EXPECT_EQ(logs.WithMsg("csrf: origin/referer not allowed").size(), 1u);
  }
  // None of the refused posts created a session.
  EXPECT_EQ(Count("SELECT count(*) FROM sessions"), "0");
  // With no Origin, a same-site Referer that carries a path is enough to pass the check.
  auto ok =
      Call("POST", "/login/mock", {}, {{"Referer", std::string(kOrigin) + "/login"}}, "sub=alice");
  EXPECT_EQ(ok.Code(), 303);
}

TEST_F(LoginFlowTest, RefusalsStoreNothing) {
  struct Case {
    std::string body;
    int status;
    std::string answer;
    std::vector<std::string> events;
  };
  // nobody is a fixture user with no recognized group and gets a 403 HTML page (its apostrophe
  // escaped). mallory and ALICE are unknown, so user lookup is case-sensitive. The invalid percent
  // escape %zz fails form parsing before any login event is recorded.
  const Case cases[] = {
      {"sub=nobody",
       403,
       "your account isn&#39;t a member of any recognized group.",
       {"mock/denied"}},
      {"sub=mallory", 400, "unknown mock user\n", {"mock/error"}},
      {"sub=ALICE", 400, "unknown mock user\n", {"mock/error"}},
      {"sub=alice&next=%zz", 400, "bad form\n", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    // Each case gets its own observer so its events stand alone. observer_ is put back afterwards
    // for the rest of the test.
    testing::RecordingObserver fresh;
    web_->Obs = &fresh;
    auto w = PostMock(c.body);
    EXPECT_EQ(w.Code(), c.status);
    // The refusal is a page with a way back, the other answers plain text.
    EXPECT_NE(w.Body().find(c.answer), std::string::npos) << w.Body();
    EXPECT_EQ(SetCookieLine(w, "tessary_session"), "");
    EXPECT_EQ(fresh.Logins(), c.events);
    web_->Obs = &observer_;
  }
  // Not even the denied fixture user is written to the users table.
  EXPECT_EQ(Count("SELECT count(*) FROM users"), "0");
  EXPECT_EQ(Count("SELECT count(*) FROM sessions"), "0");
}

// The login form may arrive as multipart/form-data as well as URL-encoded.
TEST_F(LoginFlowTest, MockLoginAcceptsMultipartForms) {
  // Two parts under the boundary XyZ, sub and next, closed by --XyZ--.
  const std::string body =
      "--XyZ\r\nContent-Disposition: form-data; name=\"sub\"\r\n\r\nalice\r\n"
      "--XyZ\r\nContent-Disposition: form-data; name=\"next\"\r\n\r\n/whoami\r\n--XyZ--\r\n";
  auto login =
      Call("POST", "/login/mock", {},
           {{"Content-Type", "multipart/form-data; boundary=XyZ"}, {"Origin", kOrigin}}, body);
  ASSERT_EQ(login.Code(), 303) << login.Body();
  EXPECT_EQ(login.Headers().Get("Location"), "/whoami");
  EXPECT_EQ(Count("SELECT count(*) FROM sessions"), "1");

  // The body opens a part but never ends it. This is a form error, and the session count stays at
  // the earlier 1.
  auto broken = Call("POST", "/login/mock", {},
                     {{"Content-Type", "multipart/form-data; boundary=XyZ"}, {"Origin", kOrigin}},
                     "--XyZ\r\nno end");
  EXPECT_EQ(broken.Code(), 400);
  EXPECT_EQ(broken.Body(), "bad form\n");
  EXPECT_EQ(Count("SELECT count(*) FROM sessions"), "1");
}

TEST_F(LoginFlowTest, DeniedLoginIsLoggedWithTheGroups) {
  testing::LogCapture logs;
  PostMock("sub=nobody");
  auto lines = logs.WithMsg("login denied: user not in any recognized group");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["level"], "WARN");
  EXPECT_EQ(lines[0]["sub"], "nobody");
  EXPECT_EQ(lines[0]["name"], "No Body");
  // The groups logged are the fixture's own. Tessary_Admin does not count as a recognized group,
  // while tessary_admin in the next test grants admin, so group matching is case-sensitive.
  EXPECT_EQ(lines[0]["groups"], nlohmann::json::array({"readers", "Tessary_Admin"}));
}

// A person the provider no longer places in any group loses the role everywhere at the refused
// login: the stored groups say what the provider said, every session ends, and their tokens act
// without a role.
TEST_F(LoginFlowTest, RefusedLoginOfAKnownPersonTakesTheRoleAway) {
  // SignIn creates sessions directly with the given groups. Here it makes two admin sessions for
  // nobody and one for root, before any mock login.
  const std::string laptop = SignIn("nobody", {"tessary_admin"});
  const std::string phone = SignIn("nobody", {"tessary_admin"});
  const std::string other = SignIn("root", {"tessary_admin"});
  services::TokenService& tokens = *tokens_;
  // The API token is valid for an hour by the test clock, so it outlives the test.
  auto token = tokens.Create(testing::Ctx(), "nobody", env_.Now() + std::chrono::hours(1));
  ASSERT_TRUE(token.has_value());
  // Before the refusal, nobody's session still reaches the admin page.
  ASSERT_EQ(Call("GET", "/admin", {{"tessary_session", laptop}}).Code(), 200);

  testing::LogCapture logs;
  auto w = PostMock("sub=nobody");
  EXPECT_EQ(w.Code(), 403);
  EXPECT_NE(w.Body().find("your account isn&#39;t a member of any recognized group"),
            std::string::npos);
  EXPECT_NE(w.Body().find("href=\"/login\""), std::string::npos);

  auto stored = users_->Get(testing::Ctx(), "nobody");
  ASSERT_TRUE(stored.has_value());
  // The stored groups are replaced by what the fixture now reports, even though the login is
  // refused.
  EXPECT_EQ(stored->Groups, (std::vector<std::string>{"readers", "Tessary_Admin"}));
  for (const std::string& sid : {laptop, phone}) {
    EXPECT_TRUE(sessions_->Get(testing::Ctx(), sid).error().Is(services::ErrNotFound));
  }
  EXPECT_EQ(Call("GET", "/admin", {{"tessary_session", laptop}}).Code(), 303);
  auto owner = tokens.Authenticate(testing::Ctx(), token->Text);
  ASSERT_TRUE(owner.has_value());
  // The token still authenticates, but its owner carries either no groups or groups that do not
  // authorize.
  EXPECT_TRUE(owner->Groups.empty() || !auth::User{.Groups = owner->Groups}.Authorized());
  // Someone else's session is untouched; the ending is logged.
  EXPECT_TRUE(sessions_->Get(testing::Ctx(), other).has_value());
  auto ended = logs.WithMsg("sessions ended: the identity provider removed every recognized group");
  ASSERT_EQ(ended.size(), 1u);
  // count is 2: only nobody's two sessions ended, and root's remains.
  EXPECT_EQ(ended[0]["count"], 2);
}

// A login ends the session the browser carried, whoever it belonged to, and gives the person's
// other sessions the roles of this login.
TEST_F(LoginFlowTest, LoginReplacesTheCarriedSessionAndRefreshesOtherSessions) {
  const std::string roots = SignIn("root", {"tessary_admin"});
  const std::string alicesOld = SignIn("alice", {"tessary_admin"});  // an earlier role
  ASSERT_EQ(Call("GET", "/admin", {{"tessary_session", alicesOld}}).Code(), 200);

  // The browser carries root's session while alice logs in.
  auto w = PostMock("sub=alice", {{"tessary_session", roots}});
  ASSERT_EQ(w.Code(), 303) << w.Body();
  EXPECT_TRUE(sessions_->Get(testing::Ctx(), roots).error().Is(services::ErrNotFound));
  auto old = sessions_->Get(testing::Ctx(), alicesOld);
  ASSERT_TRUE(old.has_value());
  // alice's earlier admin session now holds this login's member group.
  EXPECT_EQ(old->Groups, std::vector<std::string>{"tessary_member"});
  auto admin = Call("GET", "/admin", {{"tessary_session", alicesOld}});
  // With only the member group, /admin redirects home instead of answering.
  EXPECT_EQ(admin.Code(), 303);
  EXPECT_EQ(admin.Headers().Get("Location"), "/");
}

TEST_F(LoginFlowTest, OIDCRoutesAreAbsentInMockMode) {
  for (const char* target : {"/login/oidc", "/oidc/callback?code=x&state=y"}) {
    auto w = Call("GET", target);
    EXPECT_EQ(w.Code(), 404) << target;
    // In mock mode these paths are simply not routed.
    EXPECT_EQ(w.Body(), "404 page not found\n") << target;
  }
}

TEST_F(LoginFlowTest, SavingTheUserCanFail) {
  // With the sessions table gone, the user is still saved first and session creation then fails.
  testing::Exec(*store_, "DROP TABLE sessions");
  auto w = PostMock("sub=alice");
  EXPECT_EQ(w.Code(), 500);
  EXPECT_EQ(w.Body(), "failed to create session\n");
  // Dropping users too makes the earlier step fail. That shows the user is saved before the
  // session is created.
  testing::Exec(*store_, "DROP TABLE users");
  w = PostMock("sub=alice");
  EXPECT_EQ(w.Code(), 500);
  EXPECT_EQ(w.Body(), "failed to save user\n");
  EXPECT_EQ(observer_.Logins(), (std::vector<std::string>{"mock/error", "mock/error"}));
}

}  // namespace
}  // namespace tessary::web
