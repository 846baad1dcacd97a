/*
 * Keeps one file watcher alive. Start creates the first watcher through the options' factory. Run
 * then loops: it runs the watcher until it returns, reports the break, and tries new watchers
 * after waits that double on the Env's clock until one is created or the context ends. State and
 * the current watcher are shared with other threads under `mu_`, and each change goes through set.
 * Run does nothing unless Start succeeded.
 */
#include "watch/supervisor.h"

#include <algorithm>
#include <utility>

#include "core/log.h"

namespace tessary::watch {

std::string_view StateName(State s) {
  switch (s) {
    case State::kStarting:
      return "starting";
    case State::kFailed:
      return "failed";
    case State::kRunning:
      return "running";
    case State::kRestarting:
      return "restarting";
    case State::kDead:
      return "dead";
    case State::kStopped:
      return "stopped";
  }
  // Reached only by a value outside the enumerators.
  return "unknown";
}

// `opts_` is declared, and so initialized, before `env_`, so the reference is taken from the moved
// options.
Supervisor::Supervisor(SupervisorOptions opts)
    : opts_(std::move(opts)), env_(opts_.Env ? *opts_.Env : core::SystemEnv()) {}

void Supervisor::set(State s, std::shared_ptr<Watcher> w) {
  std::lock_guard lock(mu_);
  state_ = s;
  // A null watcher keeps the previous one, so Watching and Unwatched still report the last watcher
  // during restarts.
  if (w) current_ = std::move(w);
}

Result<void> Supervisor::Start() {
  auto created = opts_.New();
  if (!created) {
    set(State::kFailed, nullptr);
    return Fail(created.error());
  }
  std::shared_ptr<Watcher> w = std::move(*created);
  set(State::kRunning, w);
  if (opts_.Started) opts_.Started(*w);
  return {};
}

void Supervisor::Run(const core::Context& ctx) {
  std::shared_ptr<Watcher> w;
  {
    std::lock_guard lock(mu_);
    // kFailed or kStopped both end Run at once; only a successful Start leads to the loop.
    if (state_ != State::kRunning) return;
    w = current_;
  }
  auto backoff = opts_.FirstBackoff;
  int failures = 0;
  while (true) {
    auto st = w->Run(ctx);
    // The end of the context is not a break, so Stopped is not told and no restart begins.
    if (ctx.Done()) break;
    // A loop that returned without error is still reported, with a placeholder error.
    if (opts_.Stopped) opts_.Stopped(st ? Error::New("no error") : st.error());
    set(State::kRestarting, nullptr);
    w.reset();
    // Waits first, then tries; with a one-second first back-off, the attempts come 1, 2, 4 and 8
    // seconds apart, up to MaxBackoff. A true result of WaitFor leaves the loop with no watcher,
    // which ends Run.
    while (!w && !env_.WaitFor(ctx, backoff)) {
      backoff = std::min(backoff * 2, opts_.MaxBackoff);
      if (auto again = opts_.New(); again) {
        w = std::move(*again);
      } else if (++failures >= opts_.DeadAfter) {
        set(State::kDead, nullptr);
      }
    }
    if (!w) break;
    set(State::kRunning, w);
    if (opts_.Started) opts_.Started(*w);
    // A watcher that starts resets both the back-off and the count of failures, so the next break
    // starts over from FirstBackoff.
    backoff = opts_.FirstBackoff;
    failures = 0;
    if (opts_.Restarted) opts_.Restarted(ctx);
  }
  std::lock_guard lock(mu_);
  state_ = State::kStopped;
  current_.reset();
}

State Supervisor::state() const {
  std::lock_guard lock(mu_);
  return state_;
}

int64_t Supervisor::Watching() const {
  std::lock_guard lock(mu_);
  return current_ ? current_->Watching() : 0;
}

int64_t Supervisor::Unwatched() const {
  std::lock_guard lock(mu_);
  return current_ ? current_->Unwatched() : 0;
}

}  // namespace tessary::watch
