// The assembled application: it owns every long-lived resource, registers every route on one
// router, runs the HTTP server and the background jobs, and closes everything in a fixed order.
//
// New builds it (a failing step closes what is already open), Serve runs until the context is
// cancelled or the server fails, Close waits for index runs and releases the rest. Serve and Close
// are called once each, from the main thread.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/config.h"
#include "app/health.h"
#include "core/context.h"
#include "core/env.h"
#include "core/error.h"
#include "docs/library.h"
#include "http/mux.h"

#include "obs/observer.h"

namespace tessary::search {
class Index;
}
namespace tessary::services {
class SessionService;
class UserService;
class TokenService;
class GuestService;
class PeopleService;
class AuditService;
class Indexer;
class PageService;
class StatsService;
class VersionService;
class IndexReport;
class SynonymService;
class SearchLog;
namespace db {
class DB;
}
}  // namespace tessary::services
namespace tessary::auth {
class MockProvider;
class OIDCProvider;
}  // namespace tessary::auth
namespace tessary::web {
class Handlers;
class StaticFiles;
}  // namespace tessary::web
namespace tessary::api {
class Server;
}
namespace tessary::metrics {
class Metrics;
class Source;
}  // namespace tessary::metrics

namespace tessary::watch {
class Watcher;
class Supervisor;
}  // namespace tessary::watch

namespace tessary::app {

class App {
 public:
  // Builds the application from the root context (the base context of the web handlers) and the
  // configuration. `env` (clocks, random source, waits; must outlive the App) is handed to every
  // part that reads the time, draws random bytes or waits between periodic jobs.
  static Result<std::unique_ptr<App>> New(core::Context root, const Config& cfg,
                                          core::Env& env = core::SystemEnv());
  ~App();

  // Runs the server and the background jobs until `ctx` is cancelled (then shuts the server
  // down gracefully within 5 seconds) or the server fails.
  Result<void> Serve(core::Context ctx);
  // Waits for running index runs and closes the index, the library and the database.
  Result<void> Close();

  // The router with every route registered; handlers can be exercised in-process.
  http::Mux& Router() { return *mux_; }
  // The router inside the metrics middleware, as the server serves it.
  const http::Handler& Handler() const { return handler_; }

 private:
  struct healthCheck {
    std::string name;
    std::function<Check()> run;
  };

  App() = default;
  void routes();
  // The health report (health.cpp).
  HealthReport health(const core::Context& ctx);
  void handleHealth(http::ResponseWriter& w, http::Request& r);
  void handleLive(http::ResponseWriter& w, http::Request& r);
  // The docs root examined (Library::CheckRoot); `replaced` set when it is no longer the
  // directory opened.
  Check docsCheck(bool* replaced);
  // Logs a check that turned failed, and one that recovered, once per change.
  void logStateChanges(const std::map<std::string, Check>& checks);
  // The watcher's entry of the health report (watching.cpp).
  Check watcherCheck();
  // Starts the docs watcher when enabled and returns the task that runs it under its supervisor
  // (restarting a loop that broke, with back-off) until `ctx` ends; none when disabled or
  // failed (watching.cpp).
  std::jthread startWatcher(const core::Context& ctx);
  Result<std::unique_ptr<watch::Watcher>> newWatcher();
  std::unique_ptr<watch::Supervisor> newSupervisor();
  void registerWatcherMetrics();

  // Closes what is open, index first, then library, then database.
  Result<void> closeResources();

  Config cfg_;
  core::Env* env_ = &core::SystemEnv();
  core::Context root_ = core::Context::Background();
  std::unique_ptr<services::db::DB> db_;
  std::unique_ptr<docs::Library> lib_;
  std::unique_ptr<search::Index> index_;
  std::unique_ptr<services::Indexer> indexer_;
  std::unique_ptr<services::PageService> pages_;
  std::unique_ptr<services::VersionService> versions_;
  std::unique_ptr<auth::MockProvider> mock_;
  std::unique_ptr<auth::OIDCProvider> oidc_;
  std::unique_ptr<services::SessionService> session_;
  std::unique_ptr<services::UserService> users_;
  std::unique_ptr<services::TokenService> tokens_;
  std::unique_ptr<services::GuestService> guests_;
  std::unique_ptr<services::PeopleService> people_;
  std::unique_ptr<services::AuditService> audit_;
  std::unique_ptr<web::StaticFiles> static_;
  std::unique_ptr<services::StatsService> stats_;
  std::unique_ptr<services::IndexReport> reports_;
  std::unique_ptr<services::SynonymService> synonyms_;
  std::unique_ptr<services::SearchLog> searchLog_;
  std::unique_ptr<metrics::Metrics> metrics_;
  std::unique_ptr<metrics::Source> metricsSource_;
  std::unique_ptr<web::Handlers> web_;
  std::unique_ptr<api::Server> api_;
  std::unique_ptr<watch::Supervisor> watch_;  // null when watching is turned off
  std::mutex healthMu_;
  std::set<std::string> failedChecks_;
  std::chrono::steady_clock::time_point started_;
  std::vector<healthCheck> checks_;
  std::unique_ptr<http::Mux> mux_;
  // The router inside the metrics middleware: what the server serves.
  http::Handler handler_;
};

}  // namespace tessary::app
