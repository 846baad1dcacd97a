#include "web/ratelimit.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace tessary::web {
namespace {

using std::chrono::seconds;

// A limiter of 20 failures per 60 seconds on a clock the test moves by hand.
struct FakeClock {
  core::Time t = core::Time(std::chrono::hours(24 * 365 * 50));
  attemptLimiter Limiter(size_t maxKeys = 10000) {
    return attemptLimiter(
        {.max = 20, .window = seconds(60), .maxKeys = maxKeys, .now = [this] { return t; }});
  }
};

TEST(AttemptLimiter, BlocksTheTwentyFirstAttemptUntilTheOldestFailureAgesOut) {
  FakeClock clock;
  attemptLimiter limiter = clock.Limiter();
  const std::string key = "192.0.2.1";
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(limiter.allow(key)) << "attempt " << i + 1;
    limiter.fail(key);
    clock.t += seconds(1);
  }
  // 20 failures at t0 .. t0+19s; now t0+20s.
  EXPECT_FALSE(limiter.allow(key));
  EXPECT_TRUE(limiter.allow("192.0.2.2")) << "another client is not blocked";

  // Refused attempts are not failures: asking again and again does not extend the block.
  clock.t += seconds(39);  // t0+59s: the first failure is 59s old
  EXPECT_FALSE(limiter.allow(key));
  clock.t += seconds(1);  // t0+60s: exactly a window old no longer counts
  EXPECT_TRUE(limiter.allow(key));
  limiter.fail(key);  // back to 20 within the window
  EXPECT_FALSE(limiter.allow(key));
}

TEST(AttemptLimiter, NineteenFailuresLeaveOneAttemptAndKeepCounting) {
  FakeClock clock;
  attemptLimiter limiter = clock.Limiter();
  for (int i = 0; i < 19; ++i) limiter.fail("k");
  EXPECT_TRUE(limiter.allow("k"));  // the 20th attempt (a right code) may be made
  // A success records nothing and clears nothing: one more failure blocks.
  limiter.fail("k");
  EXPECT_FALSE(limiter.allow("k"));
}

TEST(AttemptLimiter, FullTableEvictsTheKeyWithTheOldestLastFailure) {
  FakeClock clock;
  attemptLimiter limiter = clock.Limiter(3);
  for (int i = 0; i < 20; ++i) limiter.fail("a");
  clock.t += seconds(1);
  for (int i = 0; i < 20; ++i) limiter.fail("b");
  clock.t += seconds(1);
  limiter.fail("c");
  clock.t += seconds(1);
  for (int i = 0; i < 20; ++i) limiter.fail("a");  // "a" failed most recently now
  limiter.fail("d");                               // full: "b" has the oldest last failure
  EXPECT_EQ(limiter.size(), 3U);
  EXPECT_FALSE(limiter.allow("a"));
  EXPECT_TRUE(limiter.allow("b"));
}

TEST(AttemptLimiter, SweepDropsOnlyKeysWithoutRecentFailures) {
  FakeClock clock;
  attemptLimiter limiter = clock.Limiter();
  for (int i = 0; i < 10001; ++i) limiter.fail("old-" + std::to_string(i));
  clock.t += seconds(30);
  limiter.fail("recent");
  limiter.fail("old-7");  // failed again: recent too
  clock.t += seconds(31);
  limiter.sweep();
  EXPECT_EQ(limiter.size(), 2U);
  EXPECT_TRUE(limiter.allow("old-8"));
  limiter.fail("recent");
  EXPECT_EQ(limiter.size(), 2U);
}

}  // namespace
}  // namespace tessary::web
