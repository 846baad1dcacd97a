// The website's route table (Register) against the rules every route must keep, route by route:
// a route added without its middleware or its login guard fails here.
#include <set>
#include <string>
#include <utility>

#include "core/url.h"
#include "web/test_support.h"

namespace tessary::web {
namespace {

using testing::WebTest;

// A request that a pattern matches: "POST /admin/guests/{id}/revoke" gives POST and
// "/admin/guests/1/revoke", "GET /read/{product}/{version}/{slug...}" gives "/read/1/1/a/b".
std::pair<std::string, std::string> sample(const std::string& pattern) {
  const size_t space = pattern.find(' ');
  std::string method = space == std::string::npos ? "GET" : pattern.substr(0, space);
  std::string path = space == std::string::npos ? pattern : pattern.substr(space + 1);
  std::string out;
  for (size_t i = 0; i < path.size();) {
    if (path[i] != '{') {
      out.push_back(path[i++]);
      continue;
    }
    const size_t end = path.find('}', i);
    const std::string name = path.substr(i + 1, end - i - 1);
    if (name.ends_with("...")) {
      out += "a/b";
    } else if (name != "$") {
      out += "1";
    }
    i = end + 1;
  }
  return {method, out};
}

bool changesState(const std::string& method) {
  return method != "GET" && method != "HEAD" && method != "OPTIONS";
}

class RoutesTest : public WebTest {
 protected:
  void SetUp() override {
    WebTest::SetUp();
    Build();
  }
};

TEST_F(RoutesTest, StateChangesNeedOurOriginAndTheSessionsToken) {
  // The forms that start a session (there is none to hold a token yet) and the one that ends it
  // (it must work with a session that is gone) check the origin only.
  const std::set<std::string> originOnly = {"POST /login/mock", "POST /guest", "POST /logout"};
  const std::string sid = SignIn("root", {"tessary_admin"});
  const std::map<std::string, std::string> cookies = {{"tessary_session", sid}};
  int checked = 0;
  for (const std::string& pattern : mux_->Patterns()) {
    const auto [method, path] = sample(pattern);
    if (!changesState(method)) continue;
    SCOPED_TRACE(pattern);
    auto foreign =
        Call(method, path, cookies,
             {{"Origin", "https://evil.example"}, {"X-CSRF-Token", web_->CSRFToken(sid)}});
    EXPECT_EQ(foreign.Code(), 403);
    EXPECT_EQ(foreign.Body(), "origin not allowed\n");
    if (originOnly.contains(pattern)) continue;
    auto noToken = Call(method, path, cookies, {{"Origin", kOrigin}});
    EXPECT_EQ(noToken.Code(), 403);
    EXPECT_EQ(noToken.Body(), "invalid csrf token\n");
    auto noSession = Call(method, path, {}, {{"Origin", kOrigin}});
    EXPECT_EQ(noSession.Code(), 403);
    EXPECT_EQ(noSession.Body(), "no session\n");
    ++checked;
  }
  EXPECT_GT(checked, 0);
}

TEST_F(RoutesTest, PagesSendAnonymousVisitorsToTheLoginPage) {
  // The pages of signing in are the only ones open to everybody.
  const std::set<std::string> open = {"GET /login", "GET /login/oidc", "GET /oidc/callback",
                                      "GET /guest"};
  int checked = 0;
  for (const std::string& pattern : mux_->Patterns()) {
    const auto [method, path] = sample(pattern);
    if (changesState(method) || open.contains(pattern)) continue;
    SCOPED_TRACE(pattern);
    auto w = Call(method, path);
    EXPECT_EQ(w.Code(), 303);
    EXPECT_EQ(w.Headers().Get("Location"), "/login?next=" + core::QueryEscape(path));
    ++checked;
  }
  EXPECT_GT(checked, 0);
}

}  // namespace
}  // namespace tessary::web
