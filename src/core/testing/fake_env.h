// An environment for tests: its clocks stand still until the test moves them, and a thread
// waiting in WaitFor wakes when the test has advanced the monotonic clock far enough (or its
// context ends), so that periodic jobs are tested without sleeping. Test-only.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>

#include "core/crypto.h"
#include "core/env.h"

namespace tessary::core::testing {

class FakeEnv final : public Env {
 public:
  // A fixed, plausible moment with a fraction of a second, so that a test sees the rounding to
  // whole seconds and never depends on the day it runs.
  static Time DefaultStart() {
    using namespace std::chrono;
    return sys_days{year{2026} / March / 2} + hours(10) + milliseconds(250);
  }

  // Starts the wall clock at `start` (DefaultStart unless given).
  explicit FakeEnv(Time start = DefaultStart()) : now_(start) {}

  Time Now() override {
    std::lock_guard lk(mu_);
    return now_;
  }
  Monotonic Steady() override {
    std::lock_guard lk(mu_);
    return steady_;
  }
  Result<std::string> RandomBytes(size_t n) override {
    std::function<Result<std::string>(size_t)> random;
    {
      std::lock_guard lk(mu_);
      random = random_;
    }
    return random ? random(n) : core::RandomBytes(n);
  }
  bool WaitFor(const Context& ctx, std::chrono::nanoseconds d) override {
    std::stop_callback wake(ctx.StopToken(), [this] {
      std::lock_guard lk(mu_);
      cv_.notify_all();
    });
    std::unique_lock lk(mu_);
    const Monotonic until = steady_ + std::chrono::duration_cast<Monotonic::duration>(d);
    ++waits_;
    cv_.notify_all();
    auto over = [&] { return ctx.Done() || steady_ >= until; };
    if (auto deadline = ctx.Deadline()) {
      cv_.wait_until(lk, *deadline, over);
    } else {
      cv_.wait(lk, over);
    }
    lk.unlock();
    return ctx.Done();
  }

  // Moves both clocks forward by `d` and wakes the waiters whose time has come.
  void Advance(std::chrono::nanoseconds d) {
    std::lock_guard lk(mu_);
    now_ += std::chrono::duration_cast<Time::duration>(d);
    steady_ += std::chrono::duration_cast<Monotonic::duration>(d);
    cv_.notify_all();
  }
  // Sets the wall clock (the monotonic clock never goes back).
  void Set(Time t) {
    std::lock_guard lk(mu_);
    now_ = t;
  }
  // Replaces the random source; an empty function restores the system's.
  void SetRandom(std::function<Result<std::string>(size_t)> random) {
    std::lock_guard lk(mu_);
    random_ = std::move(random);
  }
  // Blocks until WaitFor has been entered `n` times in all (a background job has reached its
  // n-th wait), or 30 real seconds passed; returns whether it was reached.
  bool AwaitWaits(int64_t n) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, std::chrono::seconds(30), [&] { return waits_ >= n; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  Time now_;
  Monotonic steady_{};
  int64_t waits_ = 0;
  std::function<Result<std::string>(size_t)> random_;
};

// The system's environment with the wall clock replaced by a function (a clock that ticks at every
// reading, or one that reads a fake server's time).
class WallClockEnv final : public Env {
 public:
  explicit WallClockEnv(std::function<Time()> now) : now_(std::move(now)) {}
  Time Now() override { return now_(); }
  Monotonic Steady() override { return SystemEnv().Steady(); }
  Result<std::string> RandomBytes(size_t n) override { return SystemEnv().RandomBytes(n); }
  bool WaitFor(const Context& ctx, std::chrono::nanoseconds d) override {
    return SystemEnv().WaitFor(ctx, d);
  }

 private:
  std::function<Time()> now_;
};

}  // namespace tessary::core::testing
