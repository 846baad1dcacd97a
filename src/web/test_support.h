// Test helpers of the website tests: a recording observer, a migrated database and the example
// library with every service over them, the website's routes as the application registers them
// plus a few guarded probe routes, and in-process requests with cookies.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "auth/mock.h"
#include "core/testing/fake_env.h"
#include "core/timefmt.h"
#include "docs/library.h"
#include "http/mux.h"
#include "http/testing/testing.h"
#include "search/index.h"
#include "services/audit.h"
#include "services/db/db.h"
#include "services/guests.h"
#include "services/index_report.h"
#include "services/indexer.h"
#include "services/pages.h"
#include "services/people.h"
#include "services/search_log.h"
#include "services/sessions.h"
#include "services/synonyms.h"
#include "services/testing/test_fixture.h"
#include "services/tokens.h"
#include "services/users.h"
#include "web/handlers.h"
#include "web/routes.h"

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

// The website's routes (Register) and probe routes behind the guards: "GET /whoami" (login;
// answers the subject and the CSRF token, as a page would embed it), "GET /admin" (admin) and a
// CSRF-protected "POST /things".
inline void WireRoutes(Handlers& h, http::Mux& mux) {
  Register(mux, h);
  auto web = [&h](http::Handler next) { return h.SessionMiddleware(h.CSRFMiddleware(next)); };
  mux.Handle("GET /whoami", web([&h](http::ResponseWriter& w, http::Request& r) {
               if (auto* user = h.requireLogin(w, r)) {
                 w.Write(user->Sub + "\n" + h.csrfTokenFor(r));
               }
             }));
  mux.Handle("GET /admin", web([&h](http::ResponseWriter& w, http::Request& r) {
               if (h.requireAdmin(w, r)) w.Write("admin");
             }));
  mux.Handle("POST /things", web([](http::ResponseWriter& w, http::Request&) { w.Write("done"); }));
}

// The example library.
inline std::string ExamplesDir() {
  const char* src = std::getenv("TESSARY_SOURCE_DIR");
  return std::string(src != nullptr ? src : ".") + "/examples/docs";
}

// A migrated database, the example library with an (empty) index in a temporary data directory,
// every service over them on a fake clock, and the handlers with the routes above. Mock mode
// unless a test passes an OpenID Connect provider to Build.
class WebTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = services::db::Open(Ctx(), dir_.path());
    ASSERT_TRUE(opened.has_value()) << opened.error().Message();
    store_ = std::move(*opened);
    sessions_ = std::make_unique<services::SessionService>(*store_, env_);
    users_ = std::make_unique<services::UserService>(*store_, env_);
    guests_ = std::make_unique<services::GuestService>(
        *store_, env_, [this] { return indexer_ ? indexer_->Catalog() : nullptr; });
    audit_ = std::make_unique<services::AuditService>(*store_, env_);
    tokens_ = std::make_unique<services::TokenService>(*store_, env_);
    people_ = std::make_unique<services::PeopleService>(*store_, env_);
    auto lib = docs::Library::Open(DocsDir());
    ASSERT_TRUE(lib.has_value()) << lib.error().Message();
    library_ = std::make_unique<docs::Library>(std::move(*lib));
    auto idx = search::Index::Open(dir_.path() + "/index");
    ASSERT_TRUE(idx.has_value()) << idx.error().Message();
    index_ = std::move(*idx);
    auto ix = services::NewIndexer(Ctx(), *store_, *library_, *index_, env_);
    ASSERT_TRUE(ix.has_value()) << ix.error().Message();
    indexer_ = std::move(*ix);
    pages_ = std::make_unique<services::PageService>(*library_, *indexer_);
    reports_ = std::make_unique<services::IndexReport>(*store_);
    auto synonyms = services::SynonymService::New(Ctx(), *store_, env_);
    ASSERT_TRUE(synonyms.has_value()) << synonyms.error().Message();
    synonyms_ = std::move(*synonyms);
    searchLog_ = std::make_unique<services::SearchLog>(*store_, services::SearchLogSettings{},
                                                       &observer_, env_);
  }
  // The docs directory the library opens: the example library unless a test has its own.
  virtual std::string DocsDir() { return docsDir_; }

  void TearDown() override {
    if (indexer_) indexer_->Wait();
    if (index_) (void)index_->Close();
  }

  // The handlers' dependencies: every service, the mock provider with the fixture users above
  // (or `oidc`), the recording observer and the fake clock.
  Deps AllDeps(auth::OIDCProvider* oidc = nullptr) {
    if (oidc == nullptr && !mock_) {
      const std::string path = dir_.path() + "/users.json";
      std::ofstream(path) << kFixtureUsers;
      auto m = auth::NewMockProvider(path);
      EXPECT_TRUE(m.has_value()) << m.error().Message();
      if (m) mock_ = std::move(*m);
    }
    return {.Sessions = sessions_.get(),
            .Users = users_.get(),
            .Tokens = tokens_.get(),
            .Guests = guests_.get(),
            .People = people_.get(),
            .Audit = audit_.get(),
            .Indexer = indexer_.get(),
            .Pages = pages_.get(),
            .Reports = reports_.get(),
            .Synonyms = synonyms_.get(),
            .SearchLog = searchLog_.get(),
            .Index = index_.get(),
            .Library = library_.get(),
            .Mock = oidc == nullptr ? mock_.get() : nullptr,
            .OIDC = oidc,
            .Obs = &observer_,
            .Env = &env_};
  }
  // Builds the handlers over `deps` and the routes over them.
  void BuildWith(Deps deps) {
    auto h = NewHandlers(std::move(deps));
    ASSERT_TRUE(h.has_value()) << h.error().Message();
    web_ = std::move(*h);
    mux_ = std::make_unique<http::Mux>();
    WireRoutes(*web_, *mux_);
  }
  // Builds the handlers with AllDeps.
  void Build(auth::OIDCProvider* oidc = nullptr) { BuildWith(AllDeps(oidc)); }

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

  // The day after the fake clock's, as a date input holds it ("2026-06-16").
  std::string Tomorrow() {
    return core::FormatDBTime(std::chrono::floor<std::chrono::days>(env_.Now()) +
                              std::chrono::days(1))
        .substr(0, 10);
  }

  static constexpr const char* kHost = "docs.example.com:8080";
  static constexpr const char* kOrigin = "http://docs.example.com:8080";

  TempDir dir_;
  // The documentation library the services read; a test may point it elsewhere before SetUp.
  std::string docsDir_ = ExamplesDir();
  // The clock of the services and the handlers: it stands still, half a minute before a
  // midnight, so that a test mixing it with the real clock or crossing a day shows.
  core::testing::FakeEnv env_{core::ParseDBTime("2026-06-15T23:59:30Z") +
                              std::chrono::milliseconds(250)};
  std::unique_ptr<services::db::DB> store_;
  std::unique_ptr<services::SessionService> sessions_;
  std::unique_ptr<services::UserService> users_;
  std::unique_ptr<services::GuestService> guests_;
  std::unique_ptr<services::TokenService> tokens_;
  std::unique_ptr<services::PeopleService> people_;
  std::unique_ptr<services::AuditService> audit_;
  std::unique_ptr<docs::Library> library_;
  std::unique_ptr<search::Index> index_;
  std::unique_ptr<services::Indexer> indexer_;
  std::unique_ptr<services::PageService> pages_;
  std::unique_ptr<services::IndexReport> reports_;
  std::unique_ptr<services::SynonymService> synonyms_;
  std::unique_ptr<services::SearchLog> searchLog_;
  std::unique_ptr<auth::MockProvider> mock_;
  RecordingObserver observer_;
  std::unique_ptr<Handlers> web_;
  std::unique_ptr<http::Mux> mux_;
};

}  // namespace tessary::web::testing
