/*
 * Supplies the real Env. Each method forwards to the system clock, the steady clock,
 * core::RandomBytes or the context's own wait, converting the wait to the tick of the context's
 * clock.
 */
#include "core/env.h"

#include "core/crypto.h"

namespace tessary::core {

namespace {

class systemEnv final : public Env {
 public:
  Time Now() override { return std::chrono::system_clock::now(); }
  Monotonic Steady() override { return std::chrono::steady_clock::now(); }
  Result<std::string> RandomBytes(size_t n) override { return core::RandomBytes(n); }
  bool WaitFor(const Context& ctx, std::chrono::nanoseconds d) override {
    return ctx.WaitFor(std::chrono::duration_cast<Context::Clock::duration>(d));
  }
};

}  // namespace

Env& SystemEnv() {
  // A function-local static, built on the first call and shared by every caller.
  static systemEnv env;
  return env;
}

}  // namespace tessary::core
