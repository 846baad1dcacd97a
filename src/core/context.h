// Cancellation and deadlines for requests, background jobs and index runs.
//
// A Context is a cheap, copyable handle. Derived contexts are cancelled when their parent is;
// cancelling a child never touches the parent. WithoutCancel gives a context that is never
// cancelled (an index run records its end on such a context even after the run was cancelled).
// All operations are safe to call from several threads.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

#include "core/error.h"

namespace tessary::core {

inline constexpr Sentinel ErrCanceled{"context canceled"};
inline constexpr Sentinel ErrDeadlineExceeded{"context deadline exceeded"};

class Context {
 public:
  using Clock = std::chrono::steady_clock;

  // The root of every tree: never cancelled, no deadline.
  static Context Background();

  // A child that is cancelled by Cancel() or when this context ends.
  Context WithCancel() const;
  // A child that also ends at now + d (or this context's deadline when earlier).
  Context WithTimeout(Clock::duration d) const;
  // A context that is never cancelled and has no deadline.
  Context WithoutCancel() const { return Background(); }

  // Cancels this context and every context derived from it. Idempotent.
  void Cancel() const;

  // nullopt while the context is live; ErrCanceled or ErrDeadlineExceeded once it ended.
  std::optional<Error> Err() const;
  bool Done() const { return Err().has_value(); }
  std::optional<Clock::time_point> Deadline() const;

  // Blocks until the context ends or `d` passed; returns true when the context ended.
  bool WaitFor(Clock::duration d) const;
  // Blocks until the context ends (a deadline counts).
  void Wait() const;

  // Fires on cancellation (not on a deadline passing unobserved; use WaitFor for that).
  std::stop_token StopToken() const;

 private:
  struct State;
  explicit Context(std::shared_ptr<State> s) : s_(std::move(s)) {}
  std::shared_ptr<State> s_;
};

}  // namespace tessary::core
