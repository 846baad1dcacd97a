// Test helpers of the website tests: a recording observer, a migrated database with the
// services over it, the login routes wired as the application wires them plus a few guarded
// probe routes, and in-process requests with cookies.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "auth/mock.h"
#include "http/mux.h"
#include "http/testing/testing.h"
#include "services/db/db.h"
#include "services/guests.h"
#include "services/sessions.h"
#include "services/testing/test_fixture.h"
#include "services/users.h"
#include "web/handlers.h"

namespace tessary::web::testing {

using services::testing::Ctx;
using services::testing::Exec;
using services::testing::LogCapture;
using services::testing::QueryText;
using services::testing::TempDir;

// Records the login events as "provider/result" and the searches.
class RecordingObserver : public obs::Observer {
 public:
  void APIAuthFailure(std::string_view) override {}
  void GuestRedemption(std::string_view) override {}
  void IndexRunDone(const obs::IndexRun&) override {}
  void Login(std::string_view provider, std::string_view result) override {
    std::lock_guard lock(mu_);
    logins_.push_back(std::string(provider) + "/" + std::string(result));
  }
  void SearchDone(std::string_view surface, std::string_view outcome, std::chrono::nanoseconds,
                  bool suggested) override {
    std::lock_guard lock(mu_);
    searches_.push_back(std::string(surface) + "/" + std::string(outcome) +
                        (suggested ? "/suggested" : ""));
  }
  void WatcherEvent() override {}
  void WatcherRun() override {}

  std::vector<std::string> Logins() {
    std::lock_guard lock(mu_);
    return logins_;
  }
  // The searches as "surface/outcome", with "/suggested" when a suggestion came back.
  std::vector<std::string> Searches() {
    std::lock_guard lock(mu_);
    return searches_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> logins_;
  std::vector<std::string> searches_;
};

constexpr const char* kFixtureUsers = R"([
  {"sub": "alice", "email": "alice@example.com", "displayName": "Alice <Reader>",
   "groups": ["tessary_member"]},
  {"sub": "root", "email": "root@example.com", "displayName": "Root Admin",
   "groups": ["tessary_admin"]},
  {"sub": "nobody", "email": "nobody@example.com", "displayName": "No Body",
   "groups": ["readers", "Tessary_Admin"]}
])";

// The routes of the login layer as the application registers them, and probe routes behind the
// three guards: "GET /{$}" and "GET /whoami" (login; the latter answers the subject and the CSRF
// token, as a page would embed it), "GET /admin" (admin), "GET /profile" (member) and a
// CSRF-protected "POST /things".
inline void WireRoutes(Handlers& h, http::Mux& mux) {
  auto web = [&h](http::Handler next) { return h.SessionMiddleware(h.CSRFMiddleware(next)); };
  mux.Handle("GET /login", web(h.Bind(&Handlers::HandleLoginPage)));
  mux.Handle("GET /login/oidc", web(h.Bind(&Handlers::HandleOIDCStart)));
  mux.Handle("POST /login/mock", h.SessionMiddleware(h.Bind(&Handlers::HandlePostMockLogin)));
  mux.Handle("GET /oidc/callback", web(h.Bind(&Handlers::HandleOIDCCallback)));
  mux.Handle("POST /logout",
             h.SessionMiddleware(h.OriginMiddleware(h.Bind(&Handlers::HandleLogout))));

  mux.Handle("GET /{$}", web([&h](http::ResponseWriter& w, http::Request& r) {
               if (auto* user = h.requireLogin(w, r)) w.Write("home of " + user->Sub);
             }));
  mux.Handle("GET /whoami", web([&h](http::ResponseWriter& w, http::Request& r) {
               if (auto* user = h.requireLogin(w, r)) {
                 w.Write(user->Sub + "\n" + h.csrfTokenFor(r));
               }
             }));
  mux.Handle("GET /admin", web([&h](http::ResponseWriter& w, http::Request& r) {
               if (h.requireAdmin(w, r)) w.Write("admin");
             }));
  mux.Handle("GET /profile", web([&h](http::ResponseWriter& w, http::Request& r) {
               if (h.requireMember(w, r)) w.Write("member");
             }));
  mux.Handle("POST /things", web([](http::ResponseWriter& w, http::Request&) { w.Write("done"); }));
}

// A migrated database with the session, user and guest services, the handlers over them and the
// routes above. Mock mode unless a test passes an OpenID Connect provider to Build.
class WebTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = services::db::Open(Ctx(), dir_.path());
    ASSERT_TRUE(opened.has_value()) << opened.error().Message();
    store_ = std::move(*opened);
    sessions_ = std::make_unique<services::SessionService>(*store_);
    users_ = std::make_unique<services::UserService>(*store_);
    guests_ = std::make_unique<services::GuestService>(*store_);
  }

  // Builds the handlers: with the fixture users above as mock provider, or with `oidc`.
  void Build(auth::OIDCProvider* oidc = nullptr) {
    if (oidc == nullptr) {
      const std::string path = dir_.path() + "/users.json";
      std::ofstream(path) << kFixtureUsers;
      auto m = auth::NewMockProvider(path);
      ASSERT_TRUE(m.has_value()) << m.error().Message();
      mock_ = std::move(*m);
    }
    auto h = NewHandlers({.Sessions = sessions_.get(),
                          .Users = users_.get(),
                          .Guests = guests_.get(),
                          .Mock = mock_.get(),
                          .OIDC = oidc,
                          .Obs = &observer_});
    ASSERT_TRUE(h.has_value()) << h.error().Message();
    web_ = std::move(*h);
    mux_ = std::make_unique<http::Mux>();
    WireRoutes(*web_, *mux_);
  }

  // A stored user with an open session; returns the session id.
  std::string SignIn(const std::string& sub, std::vector<std::string> groups) {
    EXPECT_TRUE(users_->Upsert(Ctx(), sub, sub + "@example.com", sub, groups).has_value());
    auto s = sessions_->Create(Ctx(), sub, groups);
    EXPECT_TRUE(s.has_value());
    return s.has_value() ? s->ID : "";
  }

  // One in-process request to the routes. `cookies` become the Cookie header; the Host is
  // kHost unless the headers name one.
  http::ResponseRecorder Call(const std::string& method, const std::string& target,
                              const std::map<std::string, std::string>& cookies = {},
                              http::HeaderMap headers = {}, std::string body = {}) {
    if (!headers.Has("Host")) headers.Set("Host", kHost);
    std::string cookie_line;
    for (const auto& [k, v] : cookies) {
      cookie_line += (cookie_line.empty() ? "" : "; ") + k + "=" + v;
    }
    if (!cookie_line.empty()) headers.Set("Cookie", cookie_line);
    if (!body.empty() && !headers.Has("Content-Type")) {
      headers.Set("Content-Type", "application/x-www-form-urlencoded");
    }
    http::Request r = http::NewTestRequest(method, target, std::move(body), std::move(headers));
    http::ResponseRecorder w;
    mux_->ServeHTTP(w, r);
    return w;
  }

  // The Set-Cookie line for `name`, or "".
  static std::string SetCookieLine(const http::ResponseRecorder& w, std::string_view name) {
    for (const auto& line : w.Headers().Values("Set-Cookie")) {
      if (line.starts_with(std::string(name) + "=")) return line;
    }
    return "";
  }
  // The value of the cookie `name` that the answer sets.
  static std::string SetCookieValue(const http::ResponseRecorder& w, std::string_view name) {
    std::string line = SetCookieLine(w, name);
    if (line.empty()) return "";
    line = line.substr(name.size() + 1);
    return line.substr(0, line.find(';'));
  }

  std::string Count(const std::string& sql) { return QueryText(*store_, sql); }

  static constexpr const char* kHost = "docs.example.com:8080";
  static constexpr const char* kOrigin = "http://docs.example.com:8080";

  TempDir dir_;
  std::unique_ptr<services::db::DB> store_;
  std::unique_ptr<services::SessionService> sessions_;
  std::unique_ptr<services::UserService> users_;
  std::unique_ptr<services::GuestService> guests_;
  std::unique_ptr<auth::MockProvider> mock_;
  RecordingObserver observer_;
  std::unique_ptr<Handlers> web_;
  std::unique_ptr<http::Mux> mux_;
};

}  // namespace tessary::web::testing
