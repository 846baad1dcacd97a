#include "watch/supervisor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "core/testing/fake_env.h"
#include "core/testing/temp_dir.h"
#include "core/timefmt.h"

namespace tessary::watch {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A docs root that the test moves away and back; the back-off runs on a fake clock.
class SupervisorTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(root_); }
  void TearDown() override {
    ctx_.Cancel();
    if (thread_.joinable()) thread_.join();
  }

  SupervisorOptions options() {
    return {
        .New = [this]() -> Result<std::unique_ptr<Watcher>> {
          ++attempts_;
          return Watcher::New({.Dir = root_.string(),
                               .Delay = 1s,
                               .Trigger = [](const core::Context&) -> Result<void> { return {}; }});
        },
        .Started = [this](const Watcher&) { ++started_; },
        .Stopped = [this](const Error&) { ++stopped_; },
        .Restarted = [this](const core::Context&) { ++restarted_; },
        .Env = &env_,
        .DeadAfter = 3};
  }
  // Waits until the supervisor is in its n-th back-off wait, then moves the clock by `d`.
  void afterWait(int64_t n, std::chrono::seconds d) {
    ASSERT_TRUE(env_.AwaitWaits(n));
    env_.Advance(d);
  }
  // Whether `s` reaches `want` within 10 s.
  static bool reach(const Supervisor& s, State want) {
    for (int i = 0; i < 1000 && s.state() != want; ++i) std::this_thread::sleep_for(10ms);
    return s.state() == want;
  }

  core::testing::TempDir tmp_{"tessary-supervise"};
  fs::path root_ = fs::path(tmp_.path()) / "docs";
  core::testing::FakeEnv env_{core::ParseDBTime("2026-06-15T23:59:30Z")};
  core::Context ctx_ = core::Context::Background().WithCancel();
  std::thread thread_;
  std::atomic<int> attempts_{0}, started_{0}, stopped_{0}, restarted_{0};
};

TEST_F(SupervisorTest, ABrokenLoopIsRestartedWithBackOffAndDeclaredDeadAfterRepeatedFailures) {
  Supervisor sup(options());
  ASSERT_TRUE(sup.Start().has_value());
  EXPECT_EQ(sup.state(), State::kRunning);
  EXPECT_EQ(sup.Watching(), 1);
  thread_ = std::thread([&] { sup.Run(ctx_); });

  fs::rename(root_, root_.string() + ".old");  // the loop breaks; new watchers fail
  ASSERT_TRUE(reach(sup, State::kRestarting));
  EXPECT_EQ(stopped_, 1);
  afterWait(1, 1s);  // the first attempt after 1 s
  afterWait(2, 1s);  // the second only after 2 s more
  EXPECT_EQ(attempts_, 2);
  env_.Advance(1s);
  afterWait(3, 4s);  // the third after 4 s: the third failure in a row
  ASSERT_TRUE(reach(sup, State::kDead));
  EXPECT_EQ(attempts_, 4);

  fs::create_directories(root_);  // the attempts go on, and one succeeds
  afterWait(4, 8s);
  ASSERT_TRUE(reach(sup, State::kRunning));
  // The callbacks of a restart follow its state on the supervisor's thread.
  for (int i = 0; i < 1000 && restarted_ < 1; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(attempts_, 5);
  EXPECT_EQ(started_, 2);
  EXPECT_EQ(restarted_, 1);

  ctx_.Cancel();
  thread_.join();
  EXPECT_EQ(sup.state(), State::kStopped);
  EXPECT_EQ(sup.Watching(), 0);
  EXPECT_EQ(stopped_, 1);  // the end of the context is not a break
}

TEST_F(SupervisorTest, AFirstWatcherThatCannotStartLeavesItFailed) {
  fs::remove(root_);
  Supervisor sup(options());
  auto st = sup.Start();
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Message(), "read documentation directory: no such file or directory");
  EXPECT_EQ(sup.state(), State::kFailed);
  sup.Run(ctx_);  // nothing to run
  EXPECT_EQ(sup.state(), State::kFailed);
  EXPECT_EQ(StateName(State::kFailed), "failed");
}

}  // namespace
}  // namespace tessary::watch
