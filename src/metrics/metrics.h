// Metrics: the observer that counts events in Prometheus instruments, the HTTP middleware that
// instruments every request, and the metrics listener serving "GET /metrics".
//
//   metrics::Metrics m(version);
//   indexer.SetObserver(&m);
//   m.Registry().Register(std::make_shared<metrics::Collector>(src, dataDir + "/index"));
//   server handler = m.Middleware(mux.AsHandler());
//   m.Serve(ctx, ":9090");    // blocks until ctx ends
//
// Every series is named "tessary_..." except the process collector's and the handler's own error
// counter, which use the Prometheus client names. Label combinations that are fixed (surfaces,
// outcomes, providers, results, reasons, modes, triggers, statuses) are created at 0.
#pragma once

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "core/context.h"
#include "core/error.h"
#include "http/response.h"
#include "obs/observer.h"
#include "obs/registry.h"

namespace tessary::metrics {

class Metrics final : public obs::Observer {
 public:
  // Creates the registry and every instrument, sets build_info.
  explicit Metrics(std::string_view version);

  obs::Registry& Registry() { return registry_; }

  void APIAuthFailure(std::string_view reason) override;
  void GuestRedemption(std::string_view result) override;
  void IndexRunDone(const obs::IndexRun& run) override;
  void SearchLogError() override;
  void Login(std::string_view provider, std::string_view result) override;
  void SearchDone(std::string_view surface, std::string_view outcome, std::chrono::nanoseconds took,
                  bool suggested) override;
  void WatcherEvent() override;
  void WatcherRun() override;

  // tessary_watcher_enabled to 1 or 0.
  void SetWatcherEnabled(bool on);
  // Watcher errors by kind ("overflow", "watch", "trigger", "loop") as a series of their own.
  void WatcherError(std::string_view kind);

  // The duration of the last finished run as measured by the monotonic clock, if this process
  // saw one finish.
  std::optional<double> LastRunSeconds() const;

  // Instruments every request to `next` (which sets the request's matched pattern).
  http::Handler Middleware(http::Handler next);
  // The exposition handler over the registry.
  http::Handler Handler();
  // Runs the listener with "GET /metrics" on `addr` until `ctx` ends; then shuts it down within
  // 5 seconds. Errors: a listen failure, a serving failure, or the shutdown's error.
  Result<void> Serve(const core::Context& ctx, const std::string& addr);

  // The method label: the usual methods as sent, anything else "OTHER".
  static std::string_view MethodLabel(std::string_view method);

 private:
  obs::Registry registry_;
  obs::Vec<obs::Counter>* httpRequests_;
  obs::Vec<obs::Histogram>* httpDuration_;
  obs::Gauge* httpInFlight_;
  obs::Vec<obs::Counter>* searchRequests_;
  obs::Vec<obs::Histogram>* searchDuration_;
  obs::Counter* searchSuggestions_;
  obs::Vec<obs::Counter>* indexRuns_;
  obs::Counter* indexFailedDocs_;
  obs::Gauge* indexLastFailedDocs_;
  obs::Counter* searchLogErrors_;
  obs::Histogram* indexRunDuration_;
  obs::Vec<obs::Counter>* logins_;
  obs::Vec<obs::Counter>* guestRedemptions_;
  obs::Vec<obs::Counter>* apiAuthFailures_;
  obs::Counter* watcherEvents_;
  obs::Counter* watcherRuns_;
  obs::Gauge* watcherEnabled_;
  obs::Vec<obs::Counter>* watcherErrors_;
  obs::Vec<obs::Counter>* handlerErrors_;
  std::atomic<double> lastRunSeconds_{-1};
};

}  // namespace tessary::metrics
