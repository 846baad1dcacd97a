/*
 * Builds and runs the whole application. App::New opens the database, docs library and search
 * index, then builds the indexer, the auth provider and every service over them, and wires those
 * into the web handlers, the REST API, the metrics and the routes. Services keep references into
 * the App's members, so the App must outlive them all. Serve starts a startup index run and
 * background threads tied to one cancellable context, then answers HTTP until `ctx` ends. Close
 * waits for the indexer before closing resources, and closeResources is also the cleanup New uses
 * after a failure.
 */
#include "app/app.h"

#include <filesystem>
#include <future>
#include <thread>

#include <nlohmann/json.hpp>

#include "api/api.h"
#include "api/json.h"
#include "auth/mock.h"
#include "auth/oidc.h"
#include "core/log.h"
#include "core/strings.h"
#include "core/version.h"
#include "embed/static_fs.h"
#include "http/fs.h"
#include "http/server.h"
#include "metrics/collector.h"
#include "metrics/metrics.h"
#include "search/index.h"
#include "services/db/db.h"
#include "services/db/files.h"
#include "services/guests.h"
#include "services/index_report.h"
#include "services/indexer.h"
#include "services/pages.h"
#include "services/people.h"
#include "services/search_log.h"
#include "services/sessions.h"
#include "services/stats.h"
#include "services/synonyms.h"
#include "services/tokens.h"
#include "services/users.h"
#include "services/versions.h"
#include "watch/supervisor.h"
#include "web/handlers.h"
#include "web/routes.h"
#include "web/static_files.h"

namespace tessary::app {

namespace {

// What the metrics collector reads: the index's count, the store statistics, the indexer status.
class metricsSource final : public metrics::Source {
 public:
  metricsSource(services::Indexer& indexer, services::StatsService& stats, search::Index& index)
      : indexer_(indexer), stats_(stats), index_(index) {}
  // Each call forwards at collection time with nothing cached, so every scrape reads the index,
  // the store and the indexer anew.
  Result<uint64_t> IndexCount() override { return index_.Count(); }
  Result<services::Stats> Stats(const core::Context& ctx) override { return stats_.Stats(ctx); }
  Result<services::IndexStatus> Status(const core::Context& ctx) override {
    return indexer_.Status(ctx);
  }

 private:
  services::Indexer& indexer_;
  services::StatsService& stats_;
  search::Index& index_;
};

}  // namespace

Result<std::unique_ptr<App>> App::New(core::Context root, const Config& cfg, core::Env& env) {
  std::unique_ptr<App> a(new App());
  a->cfg_ = cfg;
  a->env_ = &env;

  // A database failure returns before anything else is open, so there is nothing to close yet.
  auto db = services::db::Open(root, cfg.DataDir);
  if (!db) return Fail(Wrap(db.error(), "open database"));
  a->db_ = std::move(*db);
  core::log::Info("database ready", {{"data_dir", cfg.DataDir}});
  // The data directory holds the session hashes, the CSRF key and the guest codes: it is its
  // owner's alone, whatever an older version or the umask made of it.
  if (auto changed = services::db::RestrictTree(cfg.DataDir); !changed) {
    // Only logged: a tree whose permissions cannot be changed does not stop startup.
    core::log::Error("restricting the data directory to its owner", {{"error", changed.error()}});
  } else if (*changed > 0) {
    // Logged only when the restriction changed at least one entry.
    core::log::Info("restricted the data directory to its owner",
                    {{"data_dir", cfg.DataDir}, {"changed", *changed}});
  }

  auto lib = docs::Library::Open(cfg.DocsDir);
  if (!lib) {
    (void)a->closeResources();
    return Fail(lib.error());
  }
  a->lib_ = std::make_unique<docs::Library>(std::move(*lib));

  auto index = search::Index::Open((std::filesystem::path(cfg.DataDir) / "index").string());
  if (!index) {
    (void)a->closeResources();
    return Fail(index.error());
  }
  a->index_ = std::move(*index);

  // From here on a failure closes the index, the library and the database.
  auto fail = [&](Error e) -> Result<std::unique_ptr<App>> {
    (void)a->closeResources();
    return Fail(std::move(e));
  };

  // The indexer needs the database, the library and the index, which is why it is built only after
  // all three have opened.
  auto indexer = services::NewIndexer(root, *a->db_, *a->lib_, *a->index_, env);
  if (!indexer) return fail(Wrap(indexer.error(), "init indexer"));
  a->indexer_ = std::move(*indexer);

  core::log::Info("initializing auth provider", {{"mode", cfg.AuthMode}});
  // The mode must match exactly: anything else, an empty string included, fails startup with the
  // mode quoted. Only one of mock_ and oidc_ is set, and the other stays null when handed to the
  // web handlers.
  if (cfg.AuthMode == "mock") {
    auto mock = auth::NewMockProvider(cfg.MockAuthFile, {.env = &env});
    if (!mock) return fail(Wrap(mock.error(), "init mock auth provider"));
    a->mock_ = std::move(*mock);
  } else if (cfg.AuthMode == "oidc") {
    auto oidc = auth::NewOIDCProvider(root, cfg.OIDCIssuerURL, cfg.OIDCClientID,
                                      cfg.OIDCClientSecret, cfg.OIDCRedirectURL, {.env = &env});
    if (!oidc) return fail(Wrap(oidc.error(), "init oidc auth provider"));
    a->oidc_ = std::move(*oidc);
  } else {
    return fail(core::Errorf("unknown auth mode {}", core::Quote(cfg.AuthMode)));
  }

  a->session_ = std::make_unique<services::SessionService>(*a->db_, env);
  a->users_ = std::make_unique<services::UserService>(*a->db_, env);
  a->tokens_ = std::make_unique<services::TokenService>(*a->db_, env);
  a->guests_ = std::make_unique<services::GuestService>(
      *a->db_, env, [ix = a->indexer_.get()] { return ix->Catalog(); });
  a->audit_ = std::make_unique<services::AuditService>(*a->db_, env, cfg.AuditRetention);
  a->people_ = std::make_unique<services::PeopleService>(*a->db_, env);
  a->pages_ = std::make_unique<services::PageService>(*a->lib_, *a->indexer_);
  a->versions_ = std::make_unique<services::VersionService>(*a->lib_, *a->indexer_);
  a->metrics_ = std::make_unique<metrics::Metrics>(core::Version());
  // Index run reports go to the metrics, which doubles as the observer the API and web handlers
  // report to.
  a->indexer_->SetObserver(a->metrics_.get());
  a->stats_ = std::make_unique<services::StatsService>(*a->db_, env);
  a->reports_ = std::make_unique<services::IndexReport>(*a->db_);
  auto synonyms = services::SynonymService::New(root, *a->db_, env);
  // A synonym service that cannot start fails the whole startup, with its error passed on
  // unwrapped.
  if (!synonyms) return fail(synonyms.error());
  a->synonyms_ = std::move(*synonyms);
  // The retention is cut to whole seconds by duration_cast; for example, 1500 ms becomes 1 s.
  a->searchLog_ = std::make_unique<services::SearchLog>(
      *a->db_,
      services::SearchLogSettings{.Enabled = cfg.SearchAnalytics,
                                  .Retention = std::chrono::duration_cast<std::chrono::seconds>(
                                      cfg.SearchAnalyticsRetention)},
      a->metrics_.get(), env);
  a->metricsSource_ = std::make_unique<metricsSource>(*a->indexer_, *a->stats_, *a->index_);
  // The collector reads counts through metricsSource and the size of the index directory, and
  // takes the last run's duration from the metrics on each collection.
  a->metrics_->Registry().Register(std::make_shared<metrics::Collector>(
      *a->metricsSource_, a->index_->Dir(),
      [m = a->metrics_.get()] { return m->LastRunSeconds(); }));

  a->static_ = std::make_unique<web::StaticFiles>(embed::static_fs());
  // Captures `env` by reference, so `env` must outlive the handlers and anything else this
  // function is given to.
  auto random = [&env](size_t n) { return env.RandomBytes(n); };
  // The key is kept in the data directory, so it is loaded again at the next start instead of
  // being drawn anew.
  auto csrfSecret = web::LoadOrCreateSecret(
      (std::filesystem::path(cfg.DataDir) / "csrf-secret").string(), random);
  if (!csrfSecret) return fail(Wrap(csrfSecret.error(), "init web handlers"));
  auto handlers = web::NewHandlers({.Sessions = a->session_.get(),
                                    .Users = a->users_.get(),
                                    .Tokens = a->tokens_.get(),
                                    .Guests = a->guests_.get(),
                                    .People = a->people_.get(),
                                    .Audit = a->audit_.get(),
                                    .Indexer = a->indexer_.get(),
                                    .Pages = a->pages_.get(),
                                    .Versions = a->versions_.get(),
                                    .Reports = a->reports_.get(),
                                    .Synonyms = a->synonyms_.get(),
                                    .SearchLog = a->searchLog_.get(),
                                    .Index = a->index_.get(),
                                    .Library = a->lib_.get(),
                                    .Mock = a->mock_.get(),
                                    .OIDC = a->oidc_.get(),
                                    .Obs = a->metrics_.get(),
                                    .Env = &env,
                                    .BaseContext = root,
                                    .CSRFSecret = *csrfSecret,
                                    .PublicOrigin = cfg.PublicOrigin,
                                    .AboutURL = cfg.AboutURL,
                                    .Assets = a->static_->URLs(),
                                    .TrustedProxies = cfg.TrustedProxies},
                                   random);
  if (!handlers) return fail(Wrap(handlers.error(), "init web handlers"));
  a->web_ = std::move(*handlers);
  // The API gets the App's VersionService, so it builds none of its own, and it trusts the same
  // proxies as the web handlers.
  a->api_ = std::make_unique<api::Server>(*a->index_, *a->indexer_, *a->pages_, *a->tokens_,
                                          *a->guests_, *a->people_, a->metrics_.get(), env);
  a->api_->UseVersions(*a->versions_);
  a->api_->SetAudit(a->audit_.get(), cfg.TrustedProxies);
  a->api_->SetReports({a->reports_.get(), a->synonyms_.get(), a->searchLog_.get()});

  a->root_ = root;
  a->started_ = env.Steady();
  // The supervisor exists only with cfg.Watch, while the watcher health check is registered either
  // way.
  if (cfg.Watch) a->watch_ = a->newSupervisor();
  a->mux_ = std::make_unique<http::Mux>();
  // The check holds a raw pointer to the App, which owns the list of checks.
  a->checks_.push_back({"watcher", [app = a.get()] { return app->watcherCheck(); }});
  a->registerWatcherMetrics();
  a->routes();
  // The metrics middleware wraps the whole mux, so every route is measured, the health and static
  // routes included.
  a->handler_ = a->metrics_->Middleware(a->mux_->AsHandler());
  return a;
}

App::~App() = default;

void App::routes() {
  http::Mux& m = *mux_;
  // Health, liveness and static files are registered before the web and API routes.
  m.Handle("GET /healthz",
           [this](http::ResponseWriter& w, http::Request& r) { handleHealth(w, r); });
  m.Handle("GET /livez", [this](http::ResponseWriter& w, http::Request& r) { handleLive(w, r); });
  m.Handle("GET /static/", static_->Handler());

  web::Register(m, *web_);

  // The REST API last: the bearer-token middleware only, its documents without any.
  api::Register(m, *api_, *tokens_);
}

Result<void> App::Serve(core::Context ctx) {
  // A database that refuses writes (a full disk) cannot record a run; the index it has still
  // serves, and the health report says what is wrong.
  if (auto run =
          indexer_->Start(ctx, services::RunMode::kIncremental, services::RunTrigger::kStartup, "");
      !run) {
    // A failed startup run is only logged, and serving goes on.
    core::log::Error("start startup index run", {{"error", run.error()}});
  }
  // Background jobs end with `ctx`, or when Serve returns early (a listen failure): `jobs` is
  // cancelled before the threads are joined.
  core::Context jobs = ctx.WithCancel();
  std::jthread schedule;
  // The schedule thread starts only for a positive interval; otherwise the jthread stays empty and
  // joins nothing.
  if (cfg_.RescanInterval.count() > 0) {
    schedule = std::jthread([this, jobs] { indexer_->Schedule(jobs, cfg_.RescanInterval); });
  }
  std::jthread cleaner([this, jobs] { session_->CleanExpired(jobs); });
  std::jthread auditCleaner([this, jobs] { audit_->CleanOld(jobs); });
  // Token uses are noted in memory by the requests and written here, once a minute, and a last
  // time on the way out.
  std::jthread tokenUses([this, jobs] {
    // WaitFor returns true once `jobs` is done, which ends the loop. An error is logged only while
    // `jobs` is live, so a flush cut short by the shutdown stays silent.
    while (!env_->WaitFor(jobs, std::chrono::minutes(1))) {
      if (auto n = tokens_->FlushUses(jobs); !n && !jobs.Done()) {
        core::log::Warn("recording token use", {{"error", n.error()}});
      }
    }
    (void)tokens_->FlushUses(jobs.WithoutCancel().WithTimeout(std::chrono::seconds(2)));
  });
  // Searches are recorded behind their answers: written every second, pruned hourly.
  std::jthread searchLog([this, jobs] { searchLog_->Run(jobs); });
  std::jthread metricsListener;
  std::jthread watcher;
  // Declared after every jthread, so it is destroyed before them: `jobs` is cancelled first and
  // the threads join afterwards. In the opposite order each join would wait on a job that was
  // never told to stop.
  struct CancelOnExit {
    core::Context c;
    ~CancelOnExit() { c.Cancel(); }
  } stopJobs{jobs};

  watcher = startWatcher(jobs);
  if (!cfg_.MetricsAddr.empty()) {
    // The metrics listener runs only when an address is set, and its failure ends just that
    // thread.
    metricsListener = std::jthread([this, jobs] {
      if (auto st = metrics_->Serve(jobs, cfg_.MetricsAddr); !st) {
        core::log::Error("metrics server stopped", {{"error", st.error()}});
      }
    });
  }

  // A body over the server's limit is refused before any handler runs; under /api/ the answer
  // is a problem document like every other API error, elsewhere the server's plain text.
  auto refuse = [](http::ResponseWriter& w, const http::Request& r, int code) {
    // Other codes, and any path outside /api/, get nothing written here, which leaves the server's
    // own plain-text answer.
    if (code == 413 && core::HasPrefix(r.Path(), "/api/")) {
      api::writeProblem(w, 413, "Payload too large", "The request body is larger than 10 MiB.",
                        "payload-too-large");
    }
  };
  // The static tree is served from memory: its requests answer on the I/O threads.
  auto fromMemory = [](const http::Request& r) {
    // Only GET and HEAD under /static/ run inline; every other request goes to the handler
    // threads.
    return (r.Method() == "GET" || r.Method() == "HEAD") && core::HasPrefix(r.Path(), "/static/");
  };
  http::Server server({.addr = cfg_.ListenAddr,
                       .handler = handler_,
                       .refuse = std::move(refuse),
                       .runs_inline = std::move(fromMemory)});
  core::log::Info("starting server", {{"addr", cfg_.ListenAddr}});
  // On a listen failure, the return unwinds stopJobs first and then joins the background threads.
  if (auto st = server.Listen(); !st) return st;

  return server.ServeUntil(ctx, std::chrono::seconds(5));
}

Result<void> App::Close() {
  // The running index run is awaited first, so that it never writes into an index that
  // closeResources has already closed.
  if (indexer_) indexer_->Wait();
  return closeResources();
}

// Works on a partly built App, since each member is null-checked. It closes the index, then the
// library, then the database, and joins the errors of the first two; the database's Close reports
// none.
Result<void> App::closeResources() {
  std::vector<Error> errs;
  if (index_) {
    if (auto st = index_->Close(); !st) errs.push_back(st.error());
  }
  if (lib_) {
    if (auto st = lib_->Close(); !st) errs.push_back(st.error());
  }
  if (db_) db_->Close();
  if (!errs.empty()) return Fail(core::Join(errs));
  return {};
}

}  // namespace tessary::app
