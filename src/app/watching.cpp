// The App's file watcher: its options, its supervision (watch::Supervisor), its health check and
// its metric. The states come from the supervisor; the texts of the health report are made here.
#include <fmt/format.h>

#include "app/app.h"
#include "core/duration.h"
#include "core/log.h"
#include "metrics/metrics.h"
#include "services/errors.h"
#include "services/indexer.h"
#include "watch/supervisor.h"
#include "watch/watcher.h"

namespace tessary::app {

// The supervisor's state is judged first; only a watcher in a normal state goes on to the count of
// unwatched directories.
Check App::watcherCheck() {
  // With no supervisor there is no watcher, which is fine.
  if (!watch_) return {"ok", "disabled"};
  switch (watch_->state()) {
    case watch::State::kFailed:
      return {"degraded",
              "the file watcher could not start; changes are only picked up by a rescan"};
    case watch::State::kRestarting:
    case watch::State::kDead:
      return {"degraded", "the file watcher stopped; it is being restarted"};
    case watch::State::kStarting:
    case watch::State::kRunning:
    // These states fall through to the inotify limit check below.
    case watch::State::kStopped:
      break;
  }
  // With 3 directories left out, the message begins "3 directories are not watched".
  if (int64_t n = watch_->Unwatched(); n > 0) {
    return {"degraded",
            fmt::format("{} directories are not watched: the limit of inotify watches is reached; "
                        "raise the sysctl fs.inotify.max_user_watches",
                        n)};
  }
  return {"ok", ""};
}

Result<std::unique_ptr<watch::Watcher>> App::newWatcher() {
  return watch::Watcher::New(
      {.Dir = cfg_.DocsDir,
       .Delay = std::chrono::duration_cast<std::chrono::milliseconds>(cfg_.WatchDelay),
       .Trigger = [this](const core::Context& ctx) -> Result<void> {
         // The trigger starts an incremental run marked as a watch run.
         auto run = indexer_->Start(ctx, services::RunMode::kIncremental,
                                    services::RunTrigger::kWatch, "");
         if (!run) {
           // An index run already in progress becomes watch::ErrBusy; any other error is passed on
           // unchanged.
           if (run.error().Is(services::ErrIndexRunning)) return Fail(Error(watch::ErrBusy));
           return Fail(run.error());
         }
         return {};
       },
       .Obs = metrics_.get(),
       .OnError = [m = metrics_.get()](std::string_view kind) { m->WatcherError(kind); },
       .Env = env_});
}

std::unique_ptr<watch::Supervisor> App::newSupervisor() {
  return std::make_unique<watch::Supervisor>(watch::SupervisorOptions{
      .New = [this] { return newWatcher(); },
      .Started =
          [this](const watch::Watcher& w) {
            // The enabled gauge is set on each start and cleared in Stopped and when the loop
            // ends.
            metrics_->SetWatcherEnabled(true);
            core::log::Info(
                "watching the documentation directory",
                {{"directories", w.Watching()}, {"delay", core::FormatDuration(cfg_.WatchDelay)}});
          },
      .Stopped =
          [this](const Error& err) {
            metrics_->SetWatcherEnabled(false);
            core::log::Error("file watcher stopped", {{"error", err}});
            // Besides logging, each stop is counted as a watcher error of kind "loop".
            metrics_->WatcherError("loop");
          },
      // Changes made while nothing watched are picked up by one run.
      .Restarted =
          [this](const core::Context& ctx) {
            // A run already in progress is not logged, since it covers the changes too.
            if (auto run = indexer_->Start(ctx, services::RunMode::kIncremental,
                                           services::RunTrigger::kWatch, "");
                !run && !run.error().Is(services::ErrIndexRunning)) {
              core::log::Error("file watcher could not start an index run",
                               {{"error", run.error()}});
            }
          },
      .Env = env_});
}

std::jthread App::startWatcher(const core::Context& ctx) {
  // An empty jthread is not joinable, so callers have nothing to wait for.
  if (!watch_) return {};
  if (auto st = watch_->Start(); !st) {
    core::log::Error(
        "the file watcher could not start; set TESSARY_RESCAN_INTERVAL to pick up changes",
        {{"error", st.error()}});
    // After a failed start no loop thread exists.
    return {};
  }
  // The thread takes its own copy of ctx; when Run returns, the enabled gauge is cleared.
  return std::jthread([this, ctx] {
    watch_->Run(ctx);
    metrics_->SetWatcherEnabled(false);
  });
}

// tessary_watcher_directories, read at each scrape from the running watcher.
class WatchedDirectories final : public obs::Collector {
 public:
  explicit WatchedDirectories(std::function<int64_t()> n) : n_(std::move(n)) {}
  // Calls n_ at every scrape, so the gauge always shows the current count.
  void Collect(std::vector<obs::Family>& out) override {
    out.push_back({"tessary_watcher_directories",
                   "Directories of the documentation tree the file watcher watches.",
                   "gauge",
                   {{"", {}, static_cast<double>(n_())}}});
  }

 private:
  std::function<int64_t()> n_;
};

void App::registerWatcherMetrics() {
  // Reports 0 while watching is disabled.
  metrics_->Registry().Register(std::make_shared<WatchedDirectories>(
      [this] { return watch_ ? watch_->Watching() : int64_t{0}; }));
}

}  // namespace tessary::app
