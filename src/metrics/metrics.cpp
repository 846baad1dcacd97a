/*
 * Holds every Prometheus instrument of the server in one registry and turns Observer events into
 * counter, gauge and histogram updates. The constructor creates each instrument once and keeps a
 * pointer to it, so the event methods and the middleware reach their instruments directly.
 * Middleware times and labels each request of the main server. Handler renders the registry as
 * text, and Serve runs a small listener of its own that offers only that handler. LastRunSeconds
 * lets the last run's monotonic duration be read back.
 */
#include "metrics/metrics.h"

#include <exception>
#include <future>
#include <thread>

#include "core/log.h"
#include "http/mux.h"
#include "http/server.h"

namespace tessary::metrics {

namespace {

// Upper bounds in seconds: requests span 1 ms to 10 s, searches 1 ms to 1 s, and index runs 0.5 s
// to 30 minutes.
const std::vector<double> kHTTPBuckets{0.001, 0.005, 0.01, 0.025, 0.05, 0.1,
                                       0.25,  0.5,   1,    2.5,   5,    10};
const std::vector<double> kSearchBuckets{0.001, 0.0025, 0.005, 0.01, 0.025,
                                         0.05,  0.1,    0.25,  0.5,  1};
const std::vector<double> kRunBuckets{0.5, 1, 2, 5, 10, 30, 60, 120, 300, 600, 1800};

// Converts to fractional seconds; 1500 ms gives 1.5.
double seconds(std::chrono::nanoseconds d) { return std::chrono::duration<double>(d).count(); }

// Adjacent string literals join the compiler's name with its version macro at compile time.
std::string toolchain() {
#if defined(__clang__)
  return "clang " __clang_version__;
#elif defined(__GNUC__)
  return "gcc " __VERSION__;
#else
  return "unknown";
#endif
}

}  // namespace

// Vectors with no label names still take With({}), which returns their single series; that series
// is what the member stores.
Metrics::Metrics(std::string_view version) {
  obs::Registry& r = registry_;
  httpRequests_ = &r.NewCounterVec("tessary_http_requests_total",
                                   "HTTP requests by route pattern, method and status code.",
                                   {"route", "method", "code"});
  httpDuration_ = &r.NewHistogramVec("tessary_http_request_duration_seconds",
                                     "HTTP request duration by route pattern and method.",
                                     kHTTPBuckets, {"route", "method"});
  httpInFlight_ =
      &r.NewGaugeVec("tessary_http_requests_in_flight", "HTTP requests being served right now.")
           .With({});
  searchRequests_ = &r.NewCounterVec(
      "tessary_search_requests_total",
      "Searches by surface (web, api) and outcome (hits, none, approximate, unavailable, error).",
      {"surface", "outcome"});
  searchDuration_ =
      &r.NewHistogramVec("tessary_search_duration_seconds",
                         "Time spent in the search index per query.", kSearchBuckets, {"surface"});
  searchSuggestions_ = &r.NewCounterVec("tessary_search_suggestions_total",
                                        "Searches that came with a did-you-mean suggestion.")
                            .With({});
  indexRuns_ = &r.NewCounterVec("tessary_index_runs_total",
                                "Finished index runs by mode, trigger and status.",
                                {"mode", "trigger", "status"});
  indexRunDuration_ = &r.NewHistogramVec("tessary_index_run_duration_seconds",
                                         "Duration of finished index runs.", kRunBuckets)
                           .With({});
  indexFailedDocs_ = &r.NewCounterVec("tessary_index_failed_documents_total",
                                      "Documents that index runs could not read or parse.")
                          .With({});
  indexLastFailedDocs_ =
      &r.NewGaugeVec("tessary_index_last_run_failed_documents",
                     "Documents the latest finished index run could not read or parse.")
           .With({});
  searchLogErrors_ = &r.NewCounterVec("tessary_search_log_errors_total",
                                      "Searches that could not be recorded for the analytics.")
                          .With({});
  logins_ = &r.NewCounterVec("tessary_logins_total",
                             "Login attempts by provider (oidc, mock) and result (ok, denied, "
                             "error).",
                             {"provider", "result"});
  guestRedemptions_ = &r.NewCounterVec(
      "tessary_guest_redemptions_total",
      "Guest access code attempts by result (ok, invalid, throttled).", {"result"});
  apiAuthFailures_ =
      &r.NewCounterVec("tessary_api_auth_failures_total",
                       "Rejected API requests by reason (missing, invalid, no-role).", {"reason"});
  watcherEvents_ =
      &r.NewCounterVec("tessary_watcher_events_total",
                       "File system events of the documentation tree that may change the index.")
           .With({});
  watcherRuns_ = &r.NewCounterVec("tessary_watcher_triggered_runs_total",
                                  "Index runs started by the file watcher.")
                      .With({});
  watcherEnabled_ =
      &r.NewGaugeVec("tessary_watcher_enabled", "1 when the file watcher is running.").With({});
  watcherErrors_ =
      &r.NewCounterVec("tessary_watcher_errors_total",
                       "File watcher errors by kind (overflow, watch, trigger, loop).", {"kind"});
  r.NewGaugeVec("tessary_build_info", "Build information; the value is always 1.",
                {"version", "toolchain"})
      .With({std::string(version), toolchain()})
      .Set(1);
  handlerErrors_ = &r.NewCounterVec(
      "promhttp_metric_handler_errors_total",
      "Total number of internal errors encountered by the promhttp metric handler.", {"cause"});
  // Adds the process collector, which reports its series under the Prometheus client's own names.
  r.Register(std::make_shared<obs::ProcessCollector>());

  // Fixed label combinations start at 0, so a rate over them is defined from the first scrape.
  for (const char* surface : {"web", "api"}) {
    for (const char* outcome : {"hits", "approximate", "none", "unavailable", "error"}) {
      searchRequests_->With({surface, outcome});
    }
    searchDuration_->With({surface});
  }
  for (const char* mode : {"incremental", "full"}) {
    for (const char* trigger : {"startup", "schedule", "watch", "admin", "api"}) {
      for (const char* status : {"succeeded", "failed"}) indexRuns_->With({mode, trigger, status});
    }
  }
  for (const char* provider : {"oidc", "mock"}) {
    for (const char* result : {"ok", "denied", "error"}) logins_->With({provider, result});
  }
  for (const char* result : {"ok", "invalid", "throttled"}) guestRedemptions_->With({result});
  for (const char* reason : {"missing", "invalid", "no-role"}) apiAuthFailures_->With({reason});
  for (const char* kind : {"overflow", "watch", "trigger", "loop"}) watcherErrors_->With({kind});
  for (const char* cause : {"encoding", "gathering"}) handlerErrors_->With({cause});
}

void Metrics::APIAuthFailure(std::string_view reason) {
  apiAuthFailures_->With({std::string(reason)}).Add();
}

void Metrics::GuestRedemption(std::string_view result) {
  guestRedemptions_->With({std::string(result)}).Add();
}

// The failed-documents counter sums over all runs, while the gauge holds only this run's count.
// The duration is also stored for LastRunSeconds; a run of 1500 ms stores 1.5.
void Metrics::IndexRunDone(const obs::IndexRun& run) {
  indexRuns_->With({run.Mode, run.Trigger, run.Status}).Add();
  indexRunDuration_->Observe(seconds(run.Took));
  lastRunSeconds_.store(seconds(run.Took));
  indexFailedDocs_->Add(static_cast<double>(run.Failed));
  indexLastFailedDocs_->Set(static_cast<double>(run.Failed));
}

void Metrics::SearchLogError() { searchLogErrors_->Add(); }

void Metrics::Login(std::string_view provider, std::string_view result) {
  logins_->With({std::string(provider), std::string(result)}).Add();
}

void Metrics::SearchDone(std::string_view surface, std::string_view outcome,
                         std::chrono::nanoseconds took, bool suggested) {
  searchRequests_->With({std::string(surface), std::string(outcome)}).Add();
  searchDuration_->With({std::string(surface)}).Observe(seconds(took));
  if (suggested) searchSuggestions_->Add();
}

void Metrics::WatcherEvent() { watcherEvents_->Add(); }
void Metrics::WatcherRun() { watcherRuns_->Add(); }
void Metrics::SetWatcherEnabled(bool on) { watcherEnabled_->Set(on ? 1 : 0); }
void Metrics::WatcherError(std::string_view kind) {
  watcherErrors_->With({std::string(kind)}).Add();
}

// The atomic starts at -1, and a measured duration is never negative, so a negative value means no
// run has finished in this process.
std::optional<double> Metrics::LastRunSeconds() const {
  double v = lastRunSeconds_.load();
  if (v < 0) return std::nullopt;
  return v;
}

// The label keeps a fixed set of values even when clients send arbitrary methods; for example,
// "BREW" becomes "OTHER". The returned view refers to the literal, not to the argument.
std::string_view Metrics::MethodLabel(std::string_view method) {
  for (std::string_view m :
       {"GET", "HEAD", "POST", "PUT", "PATCH", "DELETE", "OPTIONS", "CONNECT", "TRACE"}) {
    if (method == m) return m;
  }
  return "OTHER";
}

// The handler captures this, so the Metrics object must outlive every server that uses it.
http::Handler Metrics::Middleware(http::Handler next) {
  return [this, next = std::move(next)](http::ResponseWriter& w, http::Request& r) {
    const auto start = std::chrono::steady_clock::now();
    httpInFlight_->Add(1);
    // Done is created after the in-flight increment. Its destructor runs both when next returns
    // and when next throws, so the gauge always goes back down and the request is always counted.
    struct Done {
      Metrics* m;
      http::ResponseWriter& w;
      http::Request& r;
      std::chrono::steady_clock::time_point start;
      ~Done() {
        m->httpInFlight_->Add(-1);
        // The writer keeps the first status set; nothing set means the implied 200, and a
        // handler that threw is answered 500 by the server.
        int code = std::uncaught_exceptions() > 0 ? 500 : w.Status() == 0 ? 200 : w.Status();
        // Pattern is read only after next has run, because the wrapped handler sets it while
        // matching. A request that matched no route is labeled "unmatched".
        std::string route = r.Pattern().empty() ? "unmatched" : r.Pattern();
        std::string method(MethodLabel(r.Method()));
        m->httpRequests_->With({route, method, std::to_string(code)}).Add();
        m->httpDuration_->With({route, method})
            .Observe(seconds(std::chrono::steady_clock::now() - start));
      }
    } done{this, w, r, start};
    next(w, r);
  };
}

// The whole exposition is rendered before the header and status are written.
http::Handler Metrics::Handler() {
  return [this](http::ResponseWriter& w, http::Request&) {
    std::string text = registry_.Expose();
    w.Header().Set("Content-Type", std::string(obs::kExpositionContentType));
    w.WriteHeader(200);
    w.Write(text);
  };
}

// This listener is separate from the main server and is sized small, with 2 workers and 1 I/O
// thread. A 5-second limit on reading headers keeps slow clients from holding those workers.
Result<void> Metrics::Serve(const core::Context& ctx, const std::string& addr) {
  http::Mux mux;
  mux.Handle("GET /metrics", Handler());
  http::Server server({.addr = addr,
                       .handler = mux.AsHandler(),
                       .read_header_timeout = std::chrono::seconds(5),
                       .workers = 2,
                       .io_threads = 1});
  core::log::Info("starting metrics server", {{"addr", addr}});
  // Listen runs before serving so that a failure to bind is returned at once.
  if (auto st = server.Listen(); !st) return st;
  return server.ServeUntil(ctx, std::chrono::seconds(5));
}

}  // namespace tessary::metrics
