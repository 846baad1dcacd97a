// Test helpers of the API tests: a real data directory (database, docs tree, search index,
// indexer) with a few pages, the API registered on a Mux, users with tokens, and an observer that
// records what it is told.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "api/api.h"
#include "http/mux.h"
#include "http/testing/testing.h"
#include "obs/observer.h"
#include "services/guests.h"
#include "services/pages.h"
#include "services/testing/index_test_fixture.h"
#include "services/tokens.h"

namespace tessary::api::testing {

// Records API authentication failures and searches; can hold index runs open at their end.
class RecordingObserver : public obs::Observer {
 public:
  void GuestRedemption(std::string_view) override {}
  void Login(std::string_view, std::string_view) override {}
  void WatcherEvent() override {}
  void WatcherRun() override {}
  // Every member takes mu_, because reports come from request handling and from index runs on
  // other threads while the test reads them.
  void APIAuthFailure(std::string_view reason) override {
    std::lock_guard lock(mu_);
    auth_.emplace_back(reason);
  }
  // A search with surface X, outcome Y and a suggestion is recorded as "X Y suggested"; without a
  // suggestion it is "X Y".
  void SearchDone(std::string_view surface, std::string_view outcome, std::chrono::nanoseconds,
                  bool suggested) override {
    std::lock_guard lock(mu_);
    searches_.push_back(std::string(surface) + " " + std::string(outcome) +
                        (suggested ? " suggested" : ""));
  }
  // While held, a finishing index run waits here, so it stays the running one.
  void IndexRunDone(const obs::IndexRun&) override {
    // The predicate is checked under the lock before each wait and after each wakeup, so a run
    // goes on at once when not held and ignores spurious wakeups.
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return !hold_; });
  }
  // Only runs that reach IndexRunDone while hold_ is set wait, so Hold must come before the run
  // finishes.
  void Hold() {
    std::lock_guard lock(mu_);
    hold_ = true;
  }
  // hold_ is cleared under the lock, and waiters check it under that same lock, so no wakeup is
  // lost; notifying after unlocking lets a woken run take the lock at once.
  void Release() {
    {
      std::lock_guard lock(mu_);
      hold_ = false;
    }
    cv_.notify_all();
  }
  // Returns a copy, so the test inspects it without holding mu_ while further reports arrive.
  std::vector<std::string> Auth() {
    std::lock_guard lock(mu_);
    return auth_;
  }
  std::vector<std::string> Searches() {
    std::lock_guard lock(mu_);
    return searches_;
  }
  // Leaves hold_ alone: a held run stays held.
  void Clear() {
    std::lock_guard lock(mu_);
    auth_.clear();
    searches_.clear();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool hold_ = false;
  std::vector<std::string> auth_;
  std::vector<std::string> searches_;
};

class APITest : public services::testing::DocsTest {
 protected:
  // Version 1.0 gets a table of contents over three pages, while 2.0 has one page and none. The
  // tree is indexed to the end before the observer is attached, so the first run never reports to
  // observer_.
  APITest() {
    Write("alpha/1.0/toc.json",
          R"([["index", "Alpha", 0], ["guide/install", "Install <Guide>", 1],
              ["guide/config", "Configuration", 1]])");
    Write("alpha/1.0/index.md", "# Alpha\n\nWelcome to alpha, the reference product.\n");
    Write("alpha/1.0/guide/install.md",
          "---\ntitle: Install <Guide>\nsource: https://example.com/install\nfetched: "
          "2026-01-02\n---\n# Install <Guide>\n\n## Requirements\n\nInstalling alpha needs a "
          "kettle and patience. Run the installer.\n");
    Write("alpha/1.0/guide/config.md", "# Configuration\n\nSet the kettle temperature.\n");
    Write("alpha/2.0/notes.md", "# Notes\n\nRelease notes without a book.\n");
    NewIx();
    RunToEnd();
    indexer_->SetObserver(&observer_);
    tokens_ = std::make_unique<services::TokenService>(*store_, env_);
    guests_ = std::make_unique<services::GuestService>(*store_, env_,
                                                       [this] { return indexer_->Catalog(); });
    audit_ = std::make_unique<services::AuditService>(*store_);
    pages_ = std::make_unique<services::PageService>(*lib_, *indexer_);
    people_ = std::make_unique<services::PeopleService>(*store_, env_);
    // With observer_ and env_, reports reach the recorder and token expiries follow the test's
    // clock.
    server_ = std::make_unique<Server>(*index_, *indexer_, *pages_, *tokens_, *guests_, *people_,
                                       &observer_, env_);
    // No proxy is trusted, so no X-Forwarded-For header names the network recorded with a change.
    server_->SetAudit(audit_.get(), {});
    reports_ = std::make_unique<services::IndexReport>(*store_);
    synonyms_ =
        std::move(services::SynonymService::New(services::testing::Ctx(), *store_, env_).value());
    // Default settings and no observer for the search log.
    searchLog_ = std::make_unique<services::SearchLog>(*store_, services::SearchLogSettings{},
                                                       nullptr, env_);
    // All three reports are set, so no report operation answers 503 in these tests.
    server_->SetReports({reports_.get(), synonyms_.get(), searchLog_.get()});
    Register(mux_, *server_, *tokens_);
  }
  ~APITest() override {
    // Releasing before Wait matters: a run held at its end would otherwise block Wait forever.
    observer_.Release();
    if (indexer_) indexer_->Wait();
  }

  void SetUp() override {
    StoreTest::SetUp();  // users alice (member) and root (admin)
    // This user has an empty group list, which gives the third token its lack of any role.
    services::testing::Exec(
        *store_,
        "INSERT INTO users (id, email, display_name, \"groups\", created_at, updated_at) VALUES "
        "('ghost', '', 'Ghost', '[]', '2026-01-01T00:00:00Z', '2026-01-01T00:00:00Z')");
    // One token per role, each valid for one hour of the test clock.
    adminToken_ = NewToken("root");
    memberToken_ = NewToken("alice");
    noRoleToken_ = NewToken("ghost");
  }

  std::string NewToken(const std::string& user) {
    auto t = tokens_->Create(services::testing::Ctx(), user, env_.Now() + std::chrono::hours(1));
    // EXPECT lets the test go on; the empty string it then returns makes Do send no Authorization
    // header.
    EXPECT_TRUE(t.has_value()) << t.error().Message();
    return t ? t->Text : "";
  }

  // A time `from_now` after the test's clock, as the API writes times.
  std::string Future(std::chrono::seconds from_now = std::chrono::hours(24)) {
    return core::FormatRFC3339Nano(env_.Now() + from_now, true);
  }

  // Serves one request in-process; `token` non-empty adds "Authorization: Bearer <token>".
  http::ResponseRecorder Do(const std::string& method, const std::string& target,
                            const std::string& token = "", const std::string& body = "",
                            http::HeaderMap headers = {}) {
    // `headers` is a copy, so these additions never reach the caller. A Content-Type with an empty
    // body must be passed in `headers`.
    if (!token.empty()) headers.Add("Authorization", "Bearer " + token);
    if (!body.empty()) headers.Add("Content-Type", "application/json");
    auto r = http::NewTestRequest(method, target, body, headers);
    http::ResponseRecorder w;
    mux_.ServeHTTP(w, r);
    return w;
  }

  static nlohmann::ordered_json Body(const http::ResponseRecorder& w) {
    // Parsing without exceptions yields a discarded value instead of throwing, and the failed
    // expectation prints the raw body.
    auto j = nlohmann::ordered_json::parse(w.Body(), nullptr, false);
    EXPECT_FALSE(j.is_discarded()) << w.Body();
    return j;
  }
  static std::vector<std::string> Keys(const nlohmann::ordered_json& j) {
    // ordered_json keeps insertion order, so the keys come out in the order the response wrote its
    // fields.
    std::vector<std::string> out;
    for (const auto& [k, _] : j.items()) out.push_back(k);
    return out;
  }

  RecordingObserver observer_;
  std::unique_ptr<services::TokenService> tokens_;
  std::unique_ptr<services::GuestService> guests_;
  std::unique_ptr<services::AuditService> audit_;
  std::unique_ptr<services::PageService> pages_;
  std::unique_ptr<services::PeopleService> people_;
  std::unique_ptr<services::IndexReport> reports_;
  std::unique_ptr<services::SynonymService> synonyms_;
  std::unique_ptr<services::SearchLog> searchLog_;
  std::unique_ptr<Server> server_;
  http::Mux mux_;
  std::string adminToken_;
  std::string memberToken_;
  std::string noRoleToken_;
};

}  // namespace tessary::api::testing
