// The CSRF middleware and tokens, the session middleware's silent failures, the guards and the
// next-value rule.
#include <gtest/gtest.h>

#include "web/test_support.h"
#include "web/util.h"

namespace tessary::web {
namespace {

using testing::WebTest;

// Each test gets fresh handlers, two signed-in members and the first member's token, so a case can
// set one session's token against the other session.
class CSRFTest : public WebTest {
 protected:
  void SetUp() override {
    WebTest::SetUp();
    Build();
    sid_ = SignIn("alice", {"tessary_member"});
    other_ = SignIn("bob", {"tessary_member"});
    token_ = web_->CSRFToken(sid_);
  }
  std::string sid_, other_, token_;
};

// 64 lowercase hex characters hold the 32 bytes of an HMAC-SHA256. A 63-character prefix fails on
// its length before any comparison is made.
TEST_F(CSRFTest, TokenIsAnHMACOfTheSessionAsHex) {
  EXPECT_EQ(token_.size(), 64u);
  EXPECT_EQ(token_.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(web_->CSRFToken(sid_), token_);  // stable for the session
  EXPECT_NE(web_->CSRFToken(other_), token_);
  EXPECT_TRUE(web_->validCSRFToken(sid_, token_));
  EXPECT_FALSE(web_->validCSRFToken(sid_, token_.substr(0, 63)));
  EXPECT_FALSE(web_->validCSRFToken(sid_, ""));
}

TEST_F(CSRFTest, StateChangingRequestsAreCheckedInOrder) {
  std::string wrong = token_;
  // Changes exactly one character, so the token differs but keeps its length and alphabet.
  wrong[10] = wrong[10] == 'a' ? 'b' : 'a';
  struct Case {
    std::string name;
    std::map<std::string, std::string> cookies;
    http::HeaderMap headers;
    std::string body;
    int status;
    std::string answer;
  };
  const std::map<std::string, std::string> session = {{"tessary_session", sid_}};
  // The cases follow the middleware's order of checks: origin, then session, then token, so each
  // answer names the first check that failed. "origin without port" fails because the server is
  // reached on port 8080, as the passing same-site Referer shows. "null" parses to no host. The
  // Referer is read only when Origin is missing, and the form field only when the header is empty,
  // which gives the two "beats" cases.
  const Case cases[] = {
      {"no origin or referer",
       session,
       {{"X-CSRF-Token", token_}},
       "",
       403,
       "origin not allowed\n"},
      {"foreign origin",
       session,
       {{"Origin", "https://evil.example"}, {"X-CSRF-Token", token_}},
       "",
       403,
       "origin not allowed\n"},
      {"origin without port",
       session,
       {{"Origin", "http://docs.example.com"}, {"X-CSRF-Token", token_}},
       "",
       403,
       "origin not allowed\n"},
      {"origin null",
       session,
       {{"Origin", "null"}, {"X-CSRF-Token", token_}},
       "",
       403,
       "origin not allowed\n"},
      {"foreign origin beats a good referer",
       session,
       {{"Origin", "https://evil.example"},
        {"Referer", "http://docs.example.com:8080/"},
        {"X-CSRF-Token", token_}},
       "",
       403,
       "origin not allowed\n"},
      {"no session", {}, {{"Origin", kOrigin}, {"X-CSRF-Token", token_}}, "", 403, "no session\n"},
      {"unknown session",
       {{"tessary_session", "gone"}},
       {{"Origin", kOrigin}},
       "",
       403,
       "no session\n"},
      {"no token", session, {{"Origin", kOrigin}}, "", 403, "invalid csrf token\n"},
      {"one character wrong",
       session,
       {{"Origin", kOrigin}, {"X-CSRF-Token", wrong}},
       "",
       403,
       "invalid csrf token\n"},
      {"another session's token",
       session,
       {{"Origin", kOrigin}, {"X-CSRF-Token", web_->CSRFToken(other_)}},
       "",
       403,
       "invalid csrf token\n"},
      {"wrong header beats a good form field",
       session,
       {{"Origin", kOrigin}, {"X-CSRF-Token", wrong}},
       "csrf_token=" + token_,
       403,
       "invalid csrf token\n"},
      {"header token", session, {{"Origin", kOrigin}, {"X-CSRF-Token", token_}}, "", 200, "done"},
      {"form token", session, {{"Origin", kOrigin}}, "csrf_token=" + token_, 200, "done"},
      {"same-site referer",
       session,
       {{"Referer", "http://docs.example.com:8080/search?q=x"}, {"X-CSRF-Token", token_}},
       "",
       200,
       "done"},
  };
  // Every refusal here is plain text with the UTF-8 content type, because none of these calls
  // sends HX-Request.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto w = Call("POST", "/things", c.cookies, c.headers, c.body);
    EXPECT_EQ(w.Code(), c.status);
    EXPECT_EQ(w.Body(), c.answer);
    if (c.status == 403) {
      EXPECT_EQ(w.Headers().Get("Content-Type"), "text/plain; charset=utf-8");
    }
  }
}

// FormValue reads the query string as well, so a token in the URL passes.
TEST_F(CSRFTest, TokenInTheQueryStringCountsAsFormValue) {
  auto w = Call("POST", "/things?csrf_token=" + token_, {{"tessary_session", sid_}},
                {{"Origin", kOrigin}});
  EXPECT_EQ(w.Code(), 200);
}

// A refused request logs one warning that names the method, the path, both headers and the peer
// address, and the token appears nowhere in the output.
TEST_F(CSRFTest, RefusalsAreLoggedWithTheRequest) {
  testing::LogCapture logs;
  Call("POST", "/things", {}, {{"Origin", "https://evil.example"}});
  auto lines = logs.WithMsg("csrf: origin/referer not allowed");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["level"], "WARN");
  EXPECT_EQ(lines[0]["method"], "POST");
  EXPECT_EQ(lines[0]["path"], "/things");
  EXPECT_EQ(lines[0]["origin"], "https://evil.example");
  EXPECT_EQ(lines[0]["referer"], "");
  EXPECT_EQ(lines[0]["remote_addr"], "192.0.2.1:1234");
  EXPECT_EQ(logs.Raw().find(token_), std::string::npos);
}

// Safe methods skip both the origin check and the token check, even with a foreign Origin and no
// token.
TEST_F(CSRFTest, SafeMethodsPassUnchecked) {
  for (const char* method : {"GET", "HEAD"}) {
    auto w = Call(method, "/whoami", {{"tessary_session", sid_}}, {{"Origin", "https://evil"}});
    EXPECT_EQ(w.Code(), 200) << method;
  }
}

// A second Handlers over the same sessions and users has a new secret, so a token issued before no
// longer validates.
TEST_F(CSRFTest, TokensDoNotSurviveARestart) {
  auto restarted = NewHandlers({.Sessions = sessions_.get(), .Users = users_.get(), .Env = &env_});
  ASSERT_TRUE(restarted.has_value());
  EXPECT_NE((*restarted)->CSRFToken(sid_), token_);
  EXPECT_FALSE((*restarted)->validCSRFToken(sid_, token_));
}

// The second argument supplies the random bytes, and when it fails, NewHandlers returns that
// failure with its own message.
TEST(NewHandlersTest, FailingRandomSourceFailsTheStart) {
  auto h = NewHandlers(
      {}, [](size_t) -> Result<std::string> { return Fail(Error::New("random source failed")); });
  ASSERT_FALSE(h.has_value());
  EXPECT_EQ(h.error().Message(), "random source failed");
}

// Three sessions that cannot be used: one made expired in the database, an id that was never
// issued, and one whose user row is gone. Each is treated as no session, which means a redirect to
// the login page and no Set-Cookie.
TEST_F(CSRFTest, SessionMiddlewareIgnoresUnusableSessions) {
  // Expired, unknown, and a session whose user row is gone: all behave as no session.
  testing::Exec(*store_,
                "UPDATE sessions SET expires_at = '2000-01-01T00:00:00Z' WHERE id = "
                "sha256_hex('" +
                    other_ + "')");
  const std::string orphan = SignIn("carol", {"tessary_member"});
  // Deleting the user while foreign keys are off leaves its session row behind, and the middleware
  // must ignore that row.
  testing::Exec(*store_,
                "PRAGMA foreign_keys = OFF; DELETE FROM users WHERE id = 'carol'; "
                "PRAGMA foreign_keys = ON");
  for (const std::string& id : {other_, std::string("unknown"), orphan}) {
    auto w = Call("GET", "/whoami", {{"tessary_session", id}});
    EXPECT_EQ(w.Code(), 303) << id;
    EXPECT_EQ(w.Headers().Get("Location"), "/login?next=%2Fwhoami") << id;
    EXPECT_EQ(SetCookieLine(w, "tessary_session"), "") << "a stale cookie is never cleared";
  }
}

// safeNext keeps only a path on this site. Protocol-relative, backslash, absolute and relative
// targets become "/", and so do raw or percent-encoded control characters and spaces.
// safeNextEscaped escapes the result for use as a query value, so "/search?q=a+b" becomes
// "%2Fsearch%3Fq%3Da%2Bb" and a refused target becomes "%2F".
TEST(NextValueTest, OnlyLocalPathsAreKept) {
  const std::pair<std::string, std::string> cases[] = {
      {"//evil", "/"},
      {"/\\evil", "/"},
      {"https://evil", "/"},
      {"", "/"},
      {"evil/path", "/"},
      {"/", "/"},
      {"/search?q=a+b&product=x", "/search?q=a+b&product=x"},
      {"/read/p/v/a", "/read/p/v/a"},
      {"/read/a%20b/1.0/My%20Page", "/read/a%20b/1.0/My%20Page"},
      // Browsers drop tabs and line breaks from a URL: "/\t/evil" is "//evil".
      {"/\t/evil.example", "/"},
      {"/\n/evil.example", "/"},
      {"/\r\n/evil.example", "/"},
      {"/ /evil.example", "/"},
      {"/search?q=a b", "/"},
      {std::string("/\0/evil", 7), "/"},
      {"/\x7f/evil", "/"},
      {"/%09/evil.example", "/"},
      {"/%0a/evil.example", "/"},
      {"/%0D%0A/evil.example", "/"},
      {"/%00", "/"},
      {"/%7F", "/"},
  };
  for (const auto& [in, want] : cases) {
    EXPECT_EQ(safeNext(in), want) << in;
  }
  EXPECT_EQ(safeNextEscaped("https://evil"), "%2F");
  EXPECT_EQ(safeNextEscaped("/search?q=a+b"), "%2Fsearch%3Fq%3Da%2Bb");
  EXPECT_EQ(safeNextEscaped("/%09/evil.example"), "%2F");
}

// A request is partial only when HX-Request is exactly "true" and HX-History-Restore-Request is
// not exactly "true", and both comparisons are case-sensitive.
TEST(SharedHelpersTest, PartialRequestsAndServerErrors) {
  struct Case {
    http::HeaderMap headers;
    bool partial;
  };
  const Case cases[] = {
      {{{"HX-Request", "true"}}, true},
      {{{"HX-Request", "True"}}, false},
      {{{"HX-Request", "true"}, {"HX-History-Restore-Request", "true"}}, false},
      {{{"HX-Request", "true"}, {"HX-History-Restore-Request", "TRUE"}}, true},
      {{}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isPartial(http::NewTestRequest("GET", "/search", "", c.headers)), c.partial)
        << c.headers.Get("HX-Request") << " " << c.headers.Get("HX-History-Restore-Request");
  }

  // serverError answers 500 with the message as the body and logs it at ERROR level with the
  // request's path, its method and the underlying error.
  testing::LogCapture logs;
  http::ResponseRecorder w;
  serverError(w, http::NewTestRequest("GET", "/search?q=x"), "search failed",
              Error::New("index closed"));
  EXPECT_EQ(w.Code(), 500);
  EXPECT_EQ(w.Body(), "search failed\n");
  auto lines = logs.WithMsg("search failed");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["level"], "ERROR");
  EXPECT_EQ(lines[0]["path"], "/search");
  EXPECT_EQ(lines[0]["method"], "GET");
  EXPECT_EQ(lines[0]["error"], "index closed");
}

// Sets up an admin session and a guest session made from a new guest code, then checks each
// guard's answer. Visitors who are not signed in go to the login page, members are kept from admin
// pages, guests are kept from member pages, and signed-in users are kept from the login page.
TEST_F(CSRFTest, GuardsRedirectAsTheirRuleSays) {
  const std::string admin = SignIn("root", {"tessary_admin"});
  auto code = guests_->Create(testing::Ctx(), "visitor", "root", std::nullopt);
  ASSERT_TRUE(code.has_value()) << code.error().Message();
  ASSERT_TRUE(users_->Upsert(testing::Ctx(), code->GuestUserID(), "", "visitor", {}).has_value());
  auto guest = sessions_->CreateGuest(testing::Ctx(), code->GuestUserID(), *code);
  ASSERT_TRUE(guest.has_value()) << guest.error().Message();

  struct Case {
    std::string target;
    std::string session;
    int status;
    std::string location;
  };
  // The whole target is escaped into `next`, so the %2F inside it becomes %252F.
  const Case cases[] = {
      {"/whoami?x=1&y=%2F", "", 303, "/login?next=%2Fwhoami%3Fx%3D1%26y%3D%252F"},
      {"/admin", "", 303, "/login?next=%2Fadmin"},
      {"/admin", sid_, 303, "/"},
      {"/admin", admin, 200, ""},
      {"/profile", sid_, 200, ""},
      {"/profile", guest->ID, 303, "/"},
      {"/whoami", guest->ID, 200, ""},
      {"/login", guest->ID, 303, "/"},  // signed-in guests do not see the login page
      {"/login", admin, 303, "/"},
  };
  for (const auto& c : cases) {
    std::map<std::string, std::string> cookies;
    // An empty session means that no cookie is sent at all.
    if (!c.session.empty()) cookies["tessary_session"] = c.session;
    auto w = Call("GET", c.target, cookies);
    EXPECT_EQ(w.Code(), c.status) << c.target << " " << c.session;
    EXPECT_EQ(w.Headers().Get("Location"), c.location) << c.target << " " << c.session;
  }
}

}  // namespace
}  // namespace tessary::web
