// The docs watcher in the real binary: bursts, side files, versions added and removed, and a
// change while a run is going.
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "http/client.h"
#include "support/child.h"
#include "support/process.h"
#include "support/wait_http.h"

namespace tessary::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The quotes make each pattern match only the whole quoted message string in the server's output.
constexpr const char* kStarted = "\"file watcher started an index run\"";
constexpr const char* kFinished = "\"index run finished\"";

size_t count(const std::string& s, const std::string& what) {
  size_t n = 0;
  // Searching again from at + 1 counts overlapping matches, so "aa" occurs twice in "aaa".
  for (auto at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
  return n;
}

// Each test gets its own temporary directory holding a copy of the example docs, plus a server on
// its own port that watches that copy. Members are destroyed in reverse declaration order, so
// server_ is killed before dir_ removes the files it uses.
class WatchBinary : public ::testing::Test {
 protected:
  void SetUp() override {
    docs_ = fs::path(dir_.path()) / "docs";
    // Tests edit this copy, never the repository's examples.
    fs::copy(SourceDir() + "/examples/docs", docs_, fs::copy_options::recursive);
    server_ = std::make_unique<Process>(
        std::vector<std::string>{"serve"},
        std::map<std::string, std::string>{
            {"TESSARY_DATA_DIR", dir_.path() + "/data"},
            {"TESSARY_DOCS_DIR", docs_.string()},
            {"TESSARY_AUTH_MODE", "mock"},
            {"TESSARY_MOCK_AUTH_FILE", SourceDir() + "/examples/mock-users.json"},
            {"TESSARY_WATCH", "true"},
            {"TESSARY_WATCH_DELAY", "1s"},
            {"TESSARY_LISTEN_ADDR", "127.0.0.1:" + std::to_string(port_)}});
    // Waiting for the startup index run to finish first means every later count of kFinished
    // includes that one run.
    ASSERT_TRUE(server_->WaitForOutput(kFinished)) << server_->Output();
    ASSERT_TRUE(server_->WaitForOutput("\"watching the documentation directory\""));
    ASSERT_TRUE(WaitForHTTP("http://127.0.0.1:" + std::to_string(port_) + "/livez"))
        << server_->Output();
  }

  void write(const fs::path& rel, const std::string& text) {
    fs::create_directories((docs_ / rel).parent_path());
    // The temporary stream is flushed and closed at the end of the statement, so each call leaves
    // the complete file on disk.
    std::ofstream(docs_ / rel) << text;
  }
  // Waits until `n` watcher runs have started and finished, then a few quiet periods more.
  std::string settle(size_t n) {
    // Polls for at most 200 × 50 ms = 10 s. The 2.5 s sleep afterwards is two and a half times the
    // 1 s TESSARY_WATCH_DELAY, long enough for an extra, unexpected run to show up in the returned
    // output.
    for (int i = 0; i < 200; ++i) {
      std::string out = server_->Output();
      // The n + 1 is there because the startup run logs kFinished but not kStarted.
      if (count(out, kStarted) >= n && count(out, kFinished) >= n + 1) break;
      std::this_thread::sleep_for(50ms);
    }
    std::this_thread::sleep_for(2500ms);
    return server_->Output();
  }
  int64_t documents(const std::string& version) {
    sqlite3* db = nullptr;
    // Reads the server's database directly in read-only mode. The busy timeout lets the query wait
    // out a run that is writing, and the function returns -1 if no row comes back.
    sqlite3_open_v2((dir_.path() + "/data/db/tessary.sqlite").c_str(), &db, SQLITE_OPEN_READONLY,
                    nullptr);
    sqlite3_busy_timeout(db, 5000);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT count(*) FROM documents WHERE product='atlas' AND version=?", -1,
                       &st, nullptr);
    sqlite3_bind_text(st, 1, version.c_str(), -1, SQLITE_TRANSIENT);
    int64_t n = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int64(st, 0) : -1;
    sqlite3_finalize(st);
    sqlite3_close(db);
    return n;
  }

  std::string watcherCheck() {
    http::Client client({.timeout = 10s});
    auto r = client.Get("http://127.0.0.1:" + std::to_string(port_) + "/healthz");
    if (!r) return "unreachable";
    // Returns the watcher check serialized as JSON text, such as {"status":"ok"}, so tests can
    // compare it as a string.
    return nlohmann::json::parse(r->body)["checks"]["watcher"].dump();
  }

  // Initialized in declaration order before SetUp runs, so the port is chosen before the server is
  // started.
  int port_ = FreePort();
  TempDir dir_;
  fs::path docs_;
  std::unique_ptr<Process> server_;
};

TEST_F(WatchBinary, ABurstOfWritesGivesOneRun) {
  EXPECT_EQ(watcherCheck(), R"({"status":"ok"})");
  // The 100 writes come far faster than the 1 s watch delay, so they should merge into a single
  // run.
  for (int i = 0; i < 100; ++i)
    write("atlas/1.0/burst.md", "# Burst\n\nversion " + std::to_string(i));
  std::string out = settle(1);
  EXPECT_EQ(count(out, kStarted), 1u) << out;
}

TEST_F(WatchBinary, SideFilesAndAssetsGiveNone) {
  write("atlas/1.0/.guide.md.swp", "x");
  write("atlas/1.0/guide.md~", "x");
  write("atlas/1.0/4913", "x");
  write("atlas/1.0/assets/new.png", "x");
  write("atlas/1.0/assets/notes.md", "x");
  // settle(0) only needs the startup run's finish, then waits out the quiet period.
  std::string out = settle(0);
  EXPECT_EQ(count(out, kStarted), 0u) << out;
}

TEST_F(WatchBinary, VersionDirectoriesAddedAndRemoved) {
  write("atlas/9.9/intro.md", "# Intro\n\nNew version.");
  write("atlas/9.9/deep/more.md", "# More\n\nDeeper.");
  std::string out = settle(1);
  EXPECT_EQ(count(out, kStarted), 1u) << out;
  // Both pages count, including the one in the nested subdirectory.
  EXPECT_EQ(documents("9.9"), 2);

  fs::remove_all(docs_ / "atlas" / "9.9");
  // Counts are cumulative, so the removal must be the second watcher run.
  out = settle(2);
  EXPECT_EQ(count(out, kStarted), 2u) << out;
  EXPECT_EQ(documents("9.9"), 0);
}

TEST_F(WatchBinary, AChangeDuringARunGivesOneMoreRun) {
  // Enough pages that the run they start takes a while.
  for (int i = 0; i < 1500; ++i) {
    write("atlas/7.0/p" + std::to_string(i) + ".md",
          "# Page " + std::to_string(i) + "\n\n" + std::string(2000, 'w'));
  }
  // Returns once the run started by the 1500 pages has begun.
  ASSERT_TRUE(server_->WaitForOutput(kStarted)) << server_->Output();
  write("atlas/7.0/late.md", "# Late\n\nWritten while the run goes on.");
  // The watcher's run had not finished when the late page was written (only startup's had).
  ASSERT_EQ(count(server_->Output(), kFinished), 1u) << "the run ended before the late write";
  std::string out = settle(2);
  EXPECT_EQ(count(out, kStarted), 2u) << out;
  // 1500 pages plus the late one gives 1501, which shows that the second run indexed the late
  // page.
  EXPECT_EQ(documents("7.0"), 1501);
}

TEST_F(WatchBinary, ARootSwappedInPlaceRestartsTheWatcher) {
  // The watched root moves away, and a copy takes its place at the same path.
  fs::rename(docs_, fs::path(dir_.path()) / "old-docs");
  fs::copy(fs::path(dir_.path()) / "old-docs", docs_, fs::copy_options::recursive);
  // The loop ends, the supervisor builds a new watcher on the path and starts one run.
  ASSERT_TRUE(server_->WaitForOutput("\"file watcher stopped\"")) << server_->Output();
  // Waits up to 100 × 100 ms for the second "watching" message.
  for (int i = 0;
       i < 100 && count(server_->Output(), "\"watching the documentation directory\"") < 2; ++i) {
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(count(server_->Output(), "\"watching the documentation directory\""), 2u);
  EXPECT_EQ(watcherCheck(), R"({"status":"ok"})");
  // The new tree is watched: a page written there starts a run.
  write("atlas/1.0/after-swap.md", "# After\n\nswap");
  std::string out = settle(1);
  EXPECT_EQ(count(out, kStarted), 1u) << out;
}

// The system's limit of watches reached (set low in a user namespace of its own): the server
// serves, and the health report says how many directories are not watched and what to raise.
TEST(WatchLimit, ReachedIsDegradedNotFatal) {
  TempDir dir;
  std::string addr = "127.0.0.1:" + std::to_string(FreePort());
  std::string log = dir.path() + "/server.log";
  // env sets the variables, and unshare -U -r gives sh a user namespace of its own. In that
  // namespace sh lowers max_inotify_watches to 3, then execs the binary, which it receives as $0.
  // All output goes to the log file.
  Child server(
      {"env", "TESSARY_DATA_DIR=" + dir.path() + "/data",
       "TESSARY_DOCS_DIR=" + SourceDir() + "/examples/docs", "TESSARY_AUTH_MODE=mock",
       "TESSARY_MOCK_AUTH_FILE=" + SourceDir() + "/examples/mock-users.json", "TESSARY_WATCH=true",
       "TESSARY_LISTEN_ADDR=" + addr, "unshare", "-U", "-r", "sh", "-c",
       "echo 3 > /proc/sys/user/max_inotify_watches && exec \"$0\" serve", BinaryPath()},
      log);
  http::Client client({.timeout = 10s});
  std::optional<http::ClientResponse> health;
  // Retries for up to 300 × 100 ms until /healthz gives any answer.
  for (int i = 0; i < 300 && !health; ++i) {
    std::this_thread::sleep_for(100ms);
    if (auto r = client.Get("http://" + addr + "/healthz"); r) health = *r;
  }
  std::ifstream in(log);
  std::string out((std::istreambuf_iterator<char>(in)), {});
  ASSERT_TRUE(health.has_value()) << "no answer (unshare -U must be allowed)\n" << out;
  EXPECT_EQ(health->status, 200);
  auto watcher = nlohmann::json::parse(health->body)["checks"]["watcher"];
  EXPECT_EQ(watcher["status"], "degraded") << health->body;
  std::string msg = watcher["message"];
  // Only the end of the message is checked, so the leading count of unwatched directories can be
  // any number.
  EXPECT_TRUE(
      msg.ends_with("directories are not watched: the limit of inotify watches is "
                    "reached; raise the sysctl fs.inotify.max_user_watches"))
      << msg;
  EXPECT_NE(out.find("\"file watcher reached the limit of watches"), std::string::npos) << out;
}

}  // namespace
}  // namespace tessary::testing
