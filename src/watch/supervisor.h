// Supervisor: keeps the file watcher running. It creates the watcher, runs its loop, and when
// the loop breaks (the docs root replaced or removed, the notifier failing) creates a new one
// with a back-off that doubles from FirstBackoff up to MaxBackoff, measured on the Env's clock.
//
//   watch::Supervisor sup({.New = [&] { return watch::Watcher::New(opts); },
//                          .Started = logAndCount, .Restarted = catchUpRun, .Env = &env});
//   if (auto st = sup.Start(); !st) ...           // state kFailed: changes need a rescan
//   std::jthread t([&] { sup.Run(ctx); });        // until ctx ends, then state kStopped
//
// States (State): kStarting until Start, kFailed when the first watcher could not be created,
// kRunning while a loop runs, kRestarting while new watchers are being tried, kDead once
// DeadAfter attempts in a row failed (a restart of the process is due; the attempts go on), and
// kStopped after Run. The methods are safe to call from any thread while Run runs.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>

#include "core/context.h"
#include "core/env.h"
#include "core/error.h"
#include "watch/watcher.h"

namespace tessary::watch {

enum class State { kStarting, kFailed, kRunning, kRestarting, kDead, kStopped };

// "starting", "failed", "running", "restarting", "dead", "stopped".
std::string_view StateName(State s);

struct SupervisorOptions {
  // Creates a watcher. Required.
  std::function<Result<std::unique_ptr<Watcher>>()> New;
  // Told each time a watcher begins to run (the first and every restarted one).
  std::function<void(const Watcher&)> Started;
  // Told when a loop broke (before the restarts begin).
  std::function<void(const Error&)> Stopped;
  // Called after a restart, so that changes made while nothing watched are picked up.
  std::function<void(const core::Context&)> Restarted;
  // The clock of the back-off; null: the system's.
  core::Env* Env = nullptr;
  std::chrono::seconds FirstBackoff{1};
  std::chrono::seconds MaxBackoff{60};
  int DeadAfter = 10;
};

class Supervisor {
 public:
  explicit Supervisor(SupervisorOptions opts);
  Supervisor(const Supervisor&) = delete;
  Supervisor& operator=(const Supervisor&) = delete;

  // Creates the first watcher; its error leaves the state kFailed (and Run does nothing).
  Result<void> Start();
  // Runs the watcher's loop and restarts it until `ctx` ends.
  void Run(const core::Context& ctx);

  State state() const;
  // Directories the current watcher watches, and those it could not (0 without one).
  int64_t Watching() const;
  int64_t Unwatched() const;

 private:
  void set(State s, std::shared_ptr<Watcher> w);

  SupervisorOptions opts_;
  core::Env& env_;
  mutable std::mutex mu_;
  State state_ = State::kStarting;
  std::shared_ptr<Watcher> current_;  // the one running, or the last one during restarts
};

}  // namespace tessary::watch
