// The environment the program runs in, as far as a test needs to replace it: the wall clock, the
// monotonic clock, the secure random source and waiting for a span of monotonic time.
//
// The App builds one and passes it to everything that reads the time, draws random bytes or waits
// between periodic jobs. SystemEnv() is the real one; tests use core::testing::FakeEnv, whose
// clocks stand still until the test moves them. All operations are safe to call from several
// threads.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include "core/context.h"
#include "core/error.h"
#include "core/timefmt.h"

namespace tessary::core {

class Env {
 public:
  using Monotonic = std::chrono::steady_clock::time_point;

  virtual ~Env() = default;

  // The wall-clock time.
  virtual Time Now() = 0;
  // The monotonic clock that WaitFor measures.
  virtual Monotonic Steady() = 0;
  // `n` bytes from a cryptographically secure source; an error when the source fails.
  virtual Result<std::string> RandomBytes(size_t n) = 0;
  // Blocks until `d` has passed on Steady() or `ctx` ends; returns true when `ctx` ended.
  virtual bool WaitFor(const Context& ctx, std::chrono::nanoseconds d) = 0;
};

// The real environment: the system clocks, the operating system's random source and the
// context's own wait. Lives for the whole process.
Env& SystemEnv();

}  // namespace tessary::core
