#include "watch/watcher.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/testing/fake_env.h"
#include "core/testing/temp_dir.h"
#include "core/timefmt.h"

namespace tessary::watch {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(Watcher, Relevance) {
  struct Case {
    const char* rel;
    bool want;
  } cases[] = {
      {"p/1.0/guide.md", true},       {"p/1.0/GUIDE.MD", true},
      {"p/1.0/a/b/page.html", true},  {"p/1.0/notes.txt", true},
      {"p/1.0/toc.json", true},       {"p/1.0/toc-admin.json", true},
      {"p/1.0/settings.json", false}, {"p/1.0/assets/x.md", false},
      {"p/1.0/guide.md.swp", false},  {"p/1.0/.guide.md.swp", false},
      {"p/1.0/guide.md~", false},     {"p/1.0/4913", false},
      {"p/1.0/.#guide.md", false},    {"p/1.0/logo.png", false},
      {"../outside.md", false},       {"..", false},
  };
  for (const auto& c : cases) EXPECT_EQ(Watcher::Relevant(c.rel), c.want) << c.rel;
}

class Counting final : public obs::Observer {
 public:
  void APIAuthFailure(std::string_view) override {}
  void GuestRedemption(std::string_view) override {}
  void IndexRunDone(const obs::IndexRun&) override {}
  void Login(std::string_view, std::string_view) override {}
  void SearchDone(std::string_view, std::string_view, std::chrono::nanoseconds, bool) override {}
  void WatcherEvent() override { ++events; }
  void WatcherRun() override { ++runs; }
  std::atomic<int> events{0}, runs{0};
};

class WatcherTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(root_ / "p" / "1.0" / "assets"); }
  void TearDown() override { stop(); }
  void start(std::function<Result<void>(const core::Context&)> trigger = {},
             std::chrono::milliseconds maxWait = 60s) {
    if (!trigger)
      trigger = [this](const core::Context&) -> Result<void> {
        ++calls_;
        return {};
      };
    auto w = Watcher::New({.Dir = root_.string(),
                           .Delay = kDelay,
                           .Trigger = trigger,
                           .Obs = &obs_,
                           .MaxWait = maxWait,
                           .Env = &env_});
    ASSERT_TRUE(w.has_value()) << w.error().Message();
    w_ = std::move(*w);
    ctx_ = core::Context::Background().WithCancel();
    thread_ = std::thread([this] { EXPECT_TRUE(w_->Run(ctx_).has_value()); });
  }
  void stop() {
    if (thread_.joinable()) {
      ctx_.Cancel();
      thread_.join();
    }
  }
  void write(const fs::path& rel, const std::string& text = "# page\n") {
    std::ofstream(root_ / rel) << text;
  }
  // Events arrive in real time; the watcher's clock is env_, which moves only when a test says.
  // Waits until the watcher has read every event so far: none new for 100 ms.
  void drained() {
    for (int seen = -1; seen != obs_.events;) {
      seen = obs_.events;
      std::this_thread::sleep_for(100ms);
    }
  }
  // Moves the clock by `d` and lets the loop look at it (it does at least every 100 ms).
  void tick(std::chrono::milliseconds d) {
    env_.Advance(d);
    std::this_thread::sleep_for(250ms);
  }
  // Whether `n` reaches `want` within 5 s (the loop may be slow to get a processor).
  static bool reach(const std::atomic<int>& n, int want) {
    for (int i = 0; i < 500 && n < want; ++i) std::this_thread::sleep_for(10ms);
    return n == want;
  }
  // Moves the clock a quiet period at a time until `n` calls happened, then far past MaxWait to
  // see that nothing else comes.
  void settle(int n) {
    for (int i = 0; i < 20 && calls_ < n; ++i) {
      drained();
      tick(kDelay);
    }
    drained();
    tick(120s);
  }

  static constexpr std::chrono::milliseconds kDelay = 500ms;
  core::testing::FakeEnv env_{core::ParseDBTime("2026-06-15T23:59:30Z")};
  core::testing::TempDir tmp_{"tessary-watch"};
  fs::path root_ = tmp_.path();
  Counting obs_;
  std::atomic<int> calls_{0};
  std::unique_ptr<Watcher> w_;
  core::Context ctx_ = core::Context::Background();
  std::thread thread_;
};

TEST_F(WatcherTest, ABurstGivesOneRun) {
  start();
  EXPECT_EQ(w_->Watching(), 3);  // root, p, p/1.0; not assets
  for (int i = 0; i < 100; ++i) write("p/1.0/guide.md", "v" + std::to_string(i));
  settle(1);
  EXPECT_EQ(calls_, 1);
  EXPECT_EQ(obs_.runs, 1);
  EXPECT_GE(obs_.events, 1);
}

TEST_F(WatcherTest, SideFilesAssetsAndPermissionsGiveNone) {
  write("p/1.0/guide.md");
  start();
  write("p/1.0/.guide.md.swp");
  write("p/1.0/guide.md~");
  write("p/1.0/4913");
  write("p/1.0/assets/logo.png");
  write("p/1.0/assets/x.md");
  fs::create_directory(root_ / "p" / "assets");
  fs::permissions(root_ / "p/1.0/guide.md", fs::perms::owner_all);
  settle(0);
  EXPECT_EQ(calls_, 0);
  EXPECT_EQ(obs_.events, 0);
}

TEST_F(WatcherTest, DirectoriesComeAndGo) {
  start();
  fs::create_directories(root_ / "p" / "2.1");
  settle(1);
  EXPECT_EQ(calls_, 1);  // the new version directory alone (its name has a dot)
  write("p/2.1/new.md");
  settle(2);
  EXPECT_EQ(calls_, 2);  // its files are watched at once
  fs::rename(root_ / "p" / "2.1", root_ / "moved-out-2.1.bak");
  settle(3);
  EXPECT_EQ(calls_, 3);  // a version directory moved away
  fs::remove_all(root_ / "moved-out-2.1.bak");
  settle(3);
  EXPECT_EQ(w_->Watching(), 3);
}

TEST_F(WatcherTest, AnOverflowAsksForARunAndWatchesTheTreeAgain) {
  auto w = Watcher::New({.Dir = root_.string(),
                         .Delay = kDelay,
                         .Trigger = [this](const core::Context&) -> Result<void> {
                           ++calls_;
                           return {};
                         },
                         .Obs = &obs_,
                         .Env = &env_});
  ASSERT_TRUE(w.has_value());
  w_ = std::move(*w);
  // Before the loop reads anything: more events than the kernel queues (16384 by default),
  // then a directory whose creation is lost with them.
  for (int i = 0; i < 7000; ++i) write("p/1.0/f" + std::to_string(i) + ".md", "x");
  fs::create_directories(root_ / "p" / "late");
  ctx_ = core::Context::Background().WithCancel();
  thread_ = std::thread([this] { EXPECT_TRUE(w_->Run(ctx_).has_value()); });
  settle(1);
  EXPECT_EQ(calls_, 1);
  EXPECT_EQ(w_->Watching(), 4);  // p/late too, added again before the run
  write("p/late/new.md");
  settle(2);
  EXPECT_EQ(calls_, 2);
}

TEST_F(WatcherTest, SymbolicLinksToDirectoriesAreNotFollowed) {
  fs::create_directories(root_ / "elsewhere");
  fs::create_directory_symlink(root_ / "elsewhere", root_ / "p" / "linked");
  start();
  EXPECT_EQ(w_->Watching(), 4);  // root, p, p/1.0, elsewhere; not the link
}

TEST_F(WatcherTest, AStreamOfChangesStillRuns) {
  start({}, 1s);
  // A change every 400 ms never leaves the 500 ms of quiet; the run starts once the first
  // pending change has waited MaxWait (1 s): after the third step.
  int steps = 0;
  while (steps < 10 && calls_ == 0) {
    const int before = obs_.events;
    write("p/1.0/busy.md", std::to_string(steps));
    for (int i = 0; i < 100 && obs_.events == before; ++i) std::this_thread::sleep_for(10ms);
    ++steps;
    env_.Advance(400ms);
    if (steps == 3) {
      EXPECT_TRUE(reach(calls_, 1));
    }
    std::this_thread::sleep_for(250ms);
  }
  EXPECT_EQ(calls_, 1);
  EXPECT_EQ(steps, 3);
}

TEST_F(WatcherTest, BusyIsRetriedAndOtherErrorsBackOff) {
  std::atomic<int> answers{0};
  start([&](const core::Context&) -> Result<void> {
    int n = ++answers;
    if (n <= 2) return Fail(Error(ErrBusy));
    if (n == 3) return Fail(Error::New("database is locked"));
    ++calls_;
    return {};
  });
  write("p/1.0/guide.md");
  drained();
  tick(kDelay);
  EXPECT_TRUE(reach(answers, 1));  // busy: again after one more quiet period
  tick(kDelay);
  EXPECT_TRUE(reach(answers, 2));
  tick(kDelay);
  EXPECT_TRUE(reach(answers, 3));  // failed: the back-off starts at the quiet period
  tick(kDelay);
  EXPECT_TRUE(reach(answers, 4));
  EXPECT_EQ(calls_, 1);
  EXPECT_EQ(obs_.runs, 1);
}

TEST_F(WatcherTest, FailuresBackOffTwiceAsLongEachTime) {
  std::atomic<int> answers{0};
  start([&](const core::Context&) -> Result<void> {
    if (++answers <= 3) return Fail(Error::New("database is locked"));
    ++calls_;
    return {};
  });
  write("p/1.0/guide.md");
  drained();
  tick(kDelay);
  EXPECT_TRUE(reach(answers, 1));
  tick(kDelay);  // the first back-off: 500 ms
  EXPECT_TRUE(reach(answers, 2));
  tick(kDelay);  // the second: 1 s
  EXPECT_EQ(answers, 2);
  tick(kDelay);
  EXPECT_TRUE(reach(answers, 3));
  tick(1500ms);  // the third: 2 s
  EXPECT_EQ(answers, 3);
  tick(kDelay);
  EXPECT_TRUE(reach(answers, 4));
  EXPECT_EQ(calls_, 1);
}

TEST(WatcherRoot, MovingTheRootEndsTheLoop) {
  core::testing::TempDir tmp("tessary-watch-root");
  ASSERT_FALSE(tmp.path().empty());
  const fs::path root = fs::path(tmp.path()) / "root";
  fs::create_directories(root);
  auto w = Watcher::New({.Dir = root.string(),
                         .Delay = 300ms,
                         .Trigger = [](const core::Context&) -> Result<void> { return {}; }});
  ASSERT_TRUE(w.has_value());
  fs::rename(root, root.string() + ".old");
  fs::create_directories(root);  // a rename swap
  auto ctx = core::Context::Background().WithTimeout(10s);
  auto st = (*w)->Run(ctx);
  ASSERT_FALSE(st.has_value());
  EXPECT_NE(st.error().Message().find("was moved, deleted or unmounted"), std::string::npos);
}

TEST(WatcherRoot, ARootThatIsASymbolicLinkIsWatched) {
  core::testing::TempDir tmp("tessary-watch-link");
  ASSERT_FALSE(tmp.path().empty());
  const fs::path real = fs::path(tmp.path()) / "real";
  const fs::path link = fs::path(tmp.path()) / "link";
  fs::create_directories(real / "p");
  fs::create_directory_symlink(real, link);
  auto w = Watcher::New({.Dir = link.string(),
                         .Delay = 300ms,
                         .Trigger = [](const core::Context&) -> Result<void> { return {}; }});
  ASSERT_TRUE(w.has_value()) << w.error().Message();
  EXPECT_EQ((*w)->Watching(), 2);
}

TEST(WatcherNew, Errors) {
  auto trigger = [](const core::Context&) -> Result<void> { return {}; };
  EXPECT_EQ(Watcher::New({.Dir = "", .Delay = 1s, .Trigger = trigger}).error().Message(),
            "watch: Dir, Delay and Trigger are required");
  EXPECT_EQ(Watcher::New({.Dir = "/nonexistent-tessary", .Delay = 1s, .Trigger = trigger})
                .error()
                .Message(),
            "read documentation directory: no such file or directory");
}

}  // namespace
}  // namespace tessary::watch
