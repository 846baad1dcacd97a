#include "services/indexer.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "services/sync.h"
#include "services/testing/index_test_fixture.h"

namespace tessary::services {
namespace {

using namespace std::chrono_literals;
using testing::Ctx;
using testing::QueryText;

class RecordingObserver : public obs::Observer {
 public:
  void APIAuthFailure(std::string_view) override {}
  void GuestRedemption(std::string_view) override {}
  void Login(std::string_view, std::string_view) override {}
  void SearchDone(std::string_view, std::string_view, std::chrono::nanoseconds, bool) override {}
  void WatcherEvent() override {}
  void WatcherRun() override {}
  void IndexRunDone(const obs::IndexRun& run) override {
    std::lock_guard lk(mu);
    runs.push_back(run);
  }
  std::mutex mu;
  std::vector<obs::IndexRun> runs;
};

// Holds every thread that logs `msg` until Release is called; other lines pass through.
class LogGate {
 public:
  explicit LogGate(std::string msg) : msg_(std::move(msg)) {
    core::log::SetSink([this](std::string_view line) {
      if (line.find("\"msg\":\"" + msg_ + "\"") == std::string_view::npos) return;
      std::unique_lock lk(mu_);
      reached_ = true;
      cv_.notify_all();
      cv_.wait(lk, [this] { return released_; });
    });
  }
  ~LogGate() {
    Release();
    core::log::SetSink(nullptr);
  }
  bool WaitReached(std::chrono::seconds d = 30s) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, d, [this] { return reached_; });
  }
  void Release() {
    std::lock_guard lk(mu_);
    released_ = true;
    cv_.notify_all();
  }

 private:
  std::string msg_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool reached_ = false;
  bool released_ = false;
};

class IndexerTest : public testing::DocsTest {
 protected:
  // A product with `n` text pages "p/1.0/page-<i>".
  void WritePages(int n, int from = 0) {
    for (int i = from; i < from + n; ++i) {
      Write(fmt::format("p/1.0/page-{}.txt", i), fmt::format("page number {} about widgets\n", i));
    }
  }
  // A file name the library refuses to open: the walk lists it, reading it fails. (Tests run as
  // root here, so taking away read permission would not do.)
  static constexpr const char* kUnreadable = "p/1.0/bad\\name.txt";
  static constexpr const char* kUnreadableKey = "p/1.0/bad\\name";

  std::string RowText(const std::string& column, const std::string& key) {
    return QueryText(*store_, "SELECT " + column + " FROM documents WHERE key = '" + key + "'");
  }
};

TEST_F(IndexerTest, ConstructionFailsInterruptedRunsAndLoadsCatalog) {
  testing::Exec(*store_,
                "INSERT INTO index_runs (mode, \"trigger\", status, started_at) VALUES "
                "('incremental', 'startup', 'running', '2026-01-01T00:00:00Z'), "
                "('full', 'admin', 'succeeded', '2026-01-01T00:00:00Z')");
  Write("p/1.0/toc.json", R"([["intro", "Intro", 0]])");
  Write("p/1.0/intro.txt", "hello");
  Indexer& ix = NewIx(env_);
  EXPECT_EQ(QueryText(*store_,
                      "SELECT status || ' ' || error || ' ' || finished_at FROM "
                      "index_runs WHERE id = 1"),
            "failed interrupted by shutdown " + core::FormatDBTime(env_.Now()));
  EXPECT_EQ(QueryText(*store_, "SELECT status FROM index_runs WHERE id = 2"), "succeeded");
  ASSERT_NE(ix.Catalog(), nullptr);
  EXPECT_EQ(ix.Catalog()->BookOf("p", "1.0", "intro"), "main");

  Write("p/1.0/toc.json", "[oops");
  auto broken = NewIndexer(Ctx(), *store_, *lib_, *index_);
  ASSERT_FALSE(broken.has_value());
  EXPECT_TRUE(broken.error().Message().starts_with("load catalog: ")) << broken.error().Message();
}

// When the database refuses to record how a run ended (here a trigger stands in for a full disk),
// the run is shown as it ended, from memory, never as still running; the record is written as
// soon as the database takes it. The same holds for runs a start could not mark as interrupted.
TEST_F(IndexerTest, RunEndsTheDatabaseRefusedAreShownAndRecordedLater) {
  WritePages(2);
  testing::Exec(*store_,
                "INSERT INTO index_runs (mode, \"trigger\", status, started_at) VALUES "
                "('incremental', 'startup', 'running', '2026-01-01T00:00:00Z');"
                "CREATE TRIGGER refuse BEFORE UPDATE OF status ON index_runs "
                "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END;");
  testing::LogCapture logs;
  Indexer& ix = NewIx(env_);  // starts although the interrupted run cannot be marked
  EXPECT_EQ(logs.WithMsg("fail interrupted index runs").size(), 1u);

  auto done = ix.Run(Ctx(), RunMode::kIncremental, RunTrigger::kAdmin, "");
  ASSERT_TRUE(done.has_value());
  EXPECT_TRUE(done->Outcome.has_value());
  EXPECT_EQ(logs.WithMsg("recording index run result").size(), 1u);
  auto status = ix.Status(Ctx());
  ASSERT_TRUE(status.has_value());
  ASSERT_EQ(status->Recent.size(), 2u);
  EXPECT_EQ(status->Recent[0].Status, RunStatus::kSucceeded);
  EXPECT_EQ(status->Recent[0].Added, 2);
  EXPECT_EQ(status->Recent[1].Status, RunStatus::kFailed);
  EXPECT_EQ(status->Recent[1].Error, "interrupted by shutdown");
  EXPECT_EQ(status->Last->ID, done->Run.ID);
  EXPECT_EQ(QueryText(*store_, "SELECT group_concat(status) FROM index_runs"), "running,running");

  testing::Exec(*store_, "DROP TRIGGER refuse");
  ASSERT_TRUE(ix.Status(Ctx()).has_value());
  EXPECT_EQ(QueryText(*store_, "SELECT group_concat(status || ':' || error, ' ') FROM index_runs"),
            "failed:interrupted by shutdown succeeded:");
  EXPECT_EQ(QueryText(*store_, "SELECT added FROM index_runs WHERE id = 2"), "2");
}

// Each kind of a run reads back from the name the database, the API and the metrics write.
TEST(RunKinds, NamesRoundTrip) {
  for (RunMode m : {RunMode::kIncremental, RunMode::kFull}) EXPECT_EQ(ParseRunMode(Name(m)), m);
  for (RunTrigger t : {RunTrigger::kStartup, RunTrigger::kSchedule, RunTrigger::kWatch,
                       RunTrigger::kAdmin, RunTrigger::kAPI}) {
    EXPECT_EQ(ParseRunTrigger(Name(t)), t);
  }
  for (RunStatus s : {RunStatus::kRunning, RunStatus::kSucceeded, RunStatus::kFailed}) {
    EXPECT_EQ(ParseRunStatus(Name(s)), s);
  }
  EXPECT_EQ(Name(RunMode::kFull), "full");
  EXPECT_EQ(Name(RunTrigger::kAPI), "api");
  for (std::string_view bad : {"", "partial", "Full", "full "}) {
    EXPECT_FALSE(ParseRunMode(bad).has_value()) << bad;
  }
  EXPECT_FALSE(ParseRunTrigger("cron").has_value());
  EXPECT_FALSE(ParseRunStatus("done").has_value());
}

// Two requests in quick succession: the first gets a running run, the second ErrIndexRunning
// and no row; Status during the run shows it as current and the previous run as last.
TEST_F(IndexerTest, SecondStartWhileRunningIsRefused) {
  WritePages(20);
  Indexer& ix = NewIx();
  IndexRun first = RunToEnd();

  Write(kUnreadable, "x");  // its warning holds the run until the test lets it go
  auto gate = std::make_unique<LogGate>("indexing document failed");
  auto run = ix.Start(Ctx(), RunMode::kIncremental, RunTrigger::kAdmin, "root");
  ASSERT_TRUE(run.has_value()) << run.error().Message();
  EXPECT_EQ(run->Status, RunStatus::kRunning);
  EXPECT_EQ(run->TriggeredBy, "root");
  ASSERT_TRUE(gate->WaitReached());

  auto second = ix.Start(Ctx(), RunMode::kFull, RunTrigger::kAPI, "alice");
  ASSERT_FALSE(second.has_value());
  EXPECT_TRUE(second.error().Is(ErrIndexRunning));
  EXPECT_TRUE(second.error().Is(ErrConflict));
  EXPECT_EQ(second.error().Message(), "conflict: an index run is already in progress");
  EXPECT_TRUE(ix.Running());

  auto status = ix.Status(Ctx());
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(status->Running);
  ASSERT_TRUE(status->Current.has_value());
  EXPECT_EQ(status->Current->ID, run->ID);
  ASSERT_TRUE(status->Last.has_value());
  EXPECT_EQ(status->Last->ID, first.ID);
  ASSERT_EQ(status->Recent.size(), 2u);
  EXPECT_EQ(status->Recent[0].Status, RunStatus::kRunning);
  EXPECT_EQ(status->Total, 1);

  gate.reset();
  ix.Wait();
  EXPECT_FALSE(ix.Running());
  EXPECT_EQ(QueryText(*store_, "SELECT COUNT(*) FROM index_runs"), "2");
  EXPECT_EQ(
      QueryText(*store_, "SELECT status FROM index_runs WHERE id = " + std::to_string(run->ID)),
      "succeeded");
}

TEST_F(IndexerTest, RunRecordsLogsAndReports) {
  WritePages(3);
  testing::LogCapture logs;
  RecordingObserver observer;
  Indexer& ix = NewIx();
  ix.SetObserver(&observer);
  auto done = ix.Run(Ctx(), RunMode::kIncremental, RunTrigger::kAdmin, "alice");
  ASSERT_TRUE(done.has_value());
  ASSERT_TRUE(done->Outcome.has_value());
  EXPECT_EQ(done->Run.Status, RunStatus::kRunning);  // as recorded at its start

  auto started = logs.WithMsg("index run started");
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].dump(), nlohmann::json({{"time", started[0]["time"]},
                                               {"level", "INFO"},
                                               {"msg", "index run started"},
                                               {"run_id", done->Run.ID},
                                               {"mode", "incremental"},
                                               {"trigger", "admin"},
                                               {"user_id", "alice"},
                                               {"user_name", "Alice"}})
                                   .dump());
  auto finished = logs.WithMsg("index run finished");
  ASSERT_EQ(finished.size(), 1u);
  EXPECT_EQ(finished[0]["added"], 3);
  EXPECT_EQ(finished[0]["failed"], 0);
  std::string raw = logs.Raw();
  EXPECT_LT(raw.find("\"run_id\""), raw.find("\"added\""));

  ASSERT_EQ(observer.runs.size(), 1u);
  const obs::IndexRun& seen = observer.runs[0];
  EXPECT_EQ(seen.Mode, "incremental");
  EXPECT_EQ(seen.Trigger, "admin");
  EXPECT_EQ(seen.Status, "succeeded");
  EXPECT_EQ(seen.Added, 3);
  EXPECT_GT(seen.Took.count(), 0);
  EXPECT_NE(index_->vocabulary(), nullptr);  // rebuilt after the synchronisation
  EXPECT_EQ(ix.Status(Ctx())->Processed, 3);
}

TEST_F(IndexerTest, StatusCountsAndRecentRuns) {
  Indexer& ix = NewIx(env_);
  auto empty = ix.Status(Ctx());
  ASSERT_TRUE(empty.has_value());
  EXPECT_FALSE(empty->Running);
  EXPECT_EQ(empty->Processed + empty->Total + empty->Documents, 0);
  EXPECT_FALSE(empty->Current.has_value());
  EXPECT_FALSE(empty->Last.has_value());
  EXPECT_TRUE(empty->Recent.empty());

  WritePages(2);
  (void)ix.Run(Ctx(), RunMode::kFull, RunTrigger::kAPI, "root");
  auto after = ix.Status(Ctx());
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(after->Processed, 2);
  EXPECT_EQ(after->Total, 2);
  EXPECT_EQ(after->Documents, 2);
  ASSERT_TRUE(after->Last.has_value());
  const IndexRun& run = *after->Last;
  EXPECT_EQ(run.ID, 1);
  EXPECT_EQ(run.Mode, RunMode::kFull);
  EXPECT_EQ(run.Trigger, RunTrigger::kAPI);
  EXPECT_EQ(run.TriggeredBy, "root");
  EXPECT_EQ(run.Status, RunStatus::kSucceeded);
  const std::string at = core::FormatDBTime(env_.Now());
  EXPECT_EQ(core::FormatDBTime(run.StartedAt), at);
  ASSERT_TRUE(run.FinishedAt.has_value());
  EXPECT_EQ(core::FormatDBTime(*run.FinishedAt), at);
  EXPECT_EQ(run.Added, 2);
  EXPECT_EQ(run.Updated + run.Removed + run.Unchanged + run.Failed, 0);
  ASSERT_EQ(after->Recent.size(), 1u);
  EXPECT_EQ(after->Recent[0].ID, run.ID);
}

// Every change the walk can find, one after another on the same tree.
TEST_F(IndexerTest, IncrementalRunsFollowTheTree) {
  Write("p/1.0/toc.json", R"([["a", "A", 0], ["b", "B", 0]])");
  WritePages(2);
  Write("p/1.0/a.txt", "alpha");
  Write("p/1.0/b.txt", "beta");
  Indexer& ix = NewIx();

  IndexRun run = RunToEnd();
  EXPECT_EQ(std::tie(run.Added, run.Updated, run.Removed, run.Unchanged, run.Failed),
            std::make_tuple(4, 0, 0, 0, 0));
  EXPECT_EQ(RowText("book", "p/1.0/a"), "main");

  run = RunToEnd();
  EXPECT_EQ(std::tie(run.Added, run.Unchanged), std::make_tuple(0, 4));
  EXPECT_EQ(ix.Status(Ctx())->Total, 0);  // nothing was read

  // Touched only: read and hashed, row refreshed, not re-indexed.
  Touch("p/1.0/a.txt");
  std::string before = RowText("mtime_ns", "p/1.0/a");
  run = RunToEnd();
  EXPECT_EQ(std::tie(run.Added, run.Updated, run.Unchanged), std::make_tuple(0, 0, 4));
  EXPECT_NE(RowText("mtime_ns", "p/1.0/a"), before);
  EXPECT_EQ(ix.Status(Ctx())->Total, 1);

  // Moved to another book, the file untouched: re-indexed with the new book.
  Write("p/1.0/toc.json", R"([["b", "B", 0]])");
  Write("p/1.0/toc-api.json", R"([["a", "A", 0]])");
  run = RunToEnd();
  EXPECT_EQ(std::tie(run.Updated, run.Unchanged), std::make_tuple(1, 3));
  EXPECT_EQ(RowText("book", "p/1.0/a"), "api");
  search::Query q{.Text = "alpha", .Book = "api"};
  EXPECT_EQ(index_->Search(q)->Total, 1);

  // Changed content, a new file, a removed one.
  Write("p/1.0/b.txt", "beta gamma delta");
  Write("p/1.0/c.txt", "gamma");
  Remove("p/1.0/page-0.txt");
  run = RunToEnd();
  EXPECT_EQ(std::tie(run.Added, run.Updated, run.Removed, run.Unchanged),
            std::make_tuple(1, 1, 1, 2));
  EXPECT_EQ(RowText("COUNT(*)", "p/1.0/page-0"), "0");
  EXPECT_EQ(Rows(), 4);
  EXPECT_EQ(Indexed(), 4u);
  EXPECT_EQ(index_->Search({.Text = "widgets"})->Total, 1);

  // A full run on the unchanged tree indexes everything again.
  run = RunToEnd(RunMode::kFull);
  EXPECT_EQ(std::tie(run.Added, run.Unchanged), std::make_tuple(4, 0));
  EXPECT_EQ(Rows(), 4);
  EXPECT_EQ(Indexed(), 4u);
}

// a.md beside a.html is one page, read from the Markdown file: synchronised once per run, from
// that file, so an unchanged tree changes nothing.
TEST_F(IndexerTest, TwoFilesOfOneKeyAreSynchronisedFromTheServedOne) {
  Write("p/1.0/a.md", "# A\n\nmarkdown words\n");
  Write("p/1.0/a.html", "<html><body><p>html words and more</p></body></html>");
  Write("p/1.0/b.txt", "beta");
  Indexer& ix = NewIx();

  IndexRun run = RunToEnd();
  EXPECT_EQ(std::tie(run.Added, run.Updated, run.Unchanged, run.Failed),
            std::make_tuple(2, 0, 0, 0));
  EXPECT_EQ(RowText("size", "p/1.0/a"), "20");  // the Markdown file's
  EXPECT_EQ(index_->Search({.Text = "markdown"})->Total, 1);
  EXPECT_EQ(index_->Search({.Text = "html"})->Total, 0);

  for (int i = 0; i < 2; ++i) {
    run = RunToEnd();
    EXPECT_EQ(std::tie(run.Added, run.Updated, run.Unchanged), std::make_tuple(0, 0, 2));
    EXPECT_EQ(ix.Status(Ctx())->Total, 0);  // nothing was read
  }
  // The file that is not served may change without effect.
  Write("p/1.0/a.html", "<p>zebra html</p>");
  Touch("p/1.0/a.html");
  run = RunToEnd();
  EXPECT_EQ(std::tie(run.Added, run.Updated, run.Unchanged), std::make_tuple(0, 0, 2));

  // Without the Markdown file the HTML one is served.
  Remove("p/1.0/a.md");
  run = RunToEnd();
  EXPECT_EQ(std::tie(run.Added, run.Updated, run.Removed, run.Unchanged),
            std::make_tuple(0, 1, 0, 1));
  EXPECT_EQ(index_->Search({.Text = "markdown"})->Total, 0);
  EXPECT_EQ(index_->Search({.Text = "zebra"})->Total, 1);
  EXPECT_EQ(Rows(), 2);
  EXPECT_EQ(Indexed(), 2u);
}

TEST_F(IndexerTest, EmptyTree) {
  Indexer& ix = NewIx();
  IndexRun run = RunToEnd();
  EXPECT_EQ(run.Status, RunStatus::kSucceeded);
  EXPECT_EQ(std::tie(run.Added, run.Updated, run.Removed, run.Unchanged, run.Failed),
            std::make_tuple(0, 0, 0, 0, 0));
  EXPECT_EQ(ix.Status(Ctx())->Total, 0);
}

// 1,200 new files: three flushes of 500, 500 and 200 rows, each with its own timestamp.
TEST_F(IndexerTest, FlushesInBatchesOf500) {
  WritePages(1200);
  testing::TickingClock ticking;
  NewIx(ticking.env);
  IndexRun run = RunToEnd();
  EXPECT_EQ(run.Added, 1200);
  std::string sizes = QueryText(
      *store_,
      "SELECT group_concat(n, ',') FROM (SELECT COUNT(*) AS n FROM documents GROUP BY indexed_at "
      "ORDER BY MIN(rowid))");
  EXPECT_EQ(sizes, "500,500,200");
  EXPECT_EQ(Indexed(), 1200u);

  // Removing more than one chunk.
  for (int i = 0; i < 700; ++i) Remove(fmt::format("p/1.0/page-{}.txt", i));
  run = RunToEnd();
  EXPECT_EQ(std::tie(run.Removed, run.Unchanged), std::make_tuple(700, 500));
  EXPECT_EQ(Rows(), 500);
  EXPECT_EQ(Indexed(), 500u);
}

TEST_F(IndexerTest, UnreadableFileCountsFailedAndTheRunSucceeds) {
  WritePages(5);
  Write("p/1.0/other.txt", "x");
  NewIx();
  RunToEnd();
  testing::LogCapture logs;
  Write(kUnreadable, "secret");
  IndexRun run = RunToEnd();
  EXPECT_EQ(run.Status, RunStatus::kSucceeded);
  EXPECT_EQ(std::tie(run.Failed, run.Unchanged), std::make_tuple(1, 6));
  auto warned = logs.WithMsg("indexing document failed");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0]["key"], kUnreadableKey);
  EXPECT_EQ(warned[0]["level"], "WARN");
  EXPECT_EQ(Rows(), 6);
}

// The index directory wiped by hand while the process was down: the counts disagree and the next
// incremental run rebuilds everything.
TEST_F(IndexerTest, WipedIndexLeadsToFullRebuild) {
  WritePages(7);
  NewIx();
  RunToEnd();
  indexer_.reset();
  ASSERT_TRUE(index_->Close().has_value());
  std::filesystem::remove_all(indexDir_);
  OpenIndex();
  NewIx();
  testing::LogCapture logs;
  IndexRun run = RunToEnd();
  EXPECT_EQ(run.Mode, RunMode::kIncremental);
  EXPECT_EQ(std::tie(run.Added, run.Unchanged), std::make_tuple(7, 0));
  auto warned = logs.WithMsg("search index and document records disagree, doing a full rebuild");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0]["indexed"], 0);
  EXPECT_EQ(warned[0]["recorded"], 7);
  EXPECT_EQ(Indexed(), 7u);
  EXPECT_EQ(Rows(), 7);
}

// The index directory removed while the server runs: the next run, whatever asked for it,
// creates a new index, indexes every page again and brings search back.
TEST_F(IndexerTest, IndexDirectoryRemovedWhileServingIsRebuiltByTheNextRun) {
  WritePages(7);
  NewIx();
  RunToEnd();
  std::filesystem::remove_all(indexDir_);
  IndexRun run = RunToEnd();
  EXPECT_EQ(std::tie(run.Added, run.Unchanged), std::make_tuple(7, 0));
  EXPECT_EQ(Indexed(), 7u);
  EXPECT_EQ(Rows(), 7);
  EXPECT_EQ(index_->Search({.Text = "widgets"}).value().Total, 7u);
}

// A run that finds no usable index fails; once the directory is back, the next incremental run
// reopens the index and goes on from where it stood.
TEST_F(IndexerTest, IndexUnusableDuringARunRecoversAtTheNextRun) {
  WritePages(3);
  NewIx();
  RunToEnd();
  WritePages(2, 3);
  std::filesystem::rename(indexDir_, indexDir_ + ".away");
  { std::ofstream(indexDir_) << "not an index"; }
  IndexRun failed = RunToEnd(RunMode::kIncremental, /*want_ok=*/false);
  EXPECT_EQ(failed.Status, RunStatus::kFailed);
  std::filesystem::remove(indexDir_);
  std::filesystem::rename(indexDir_ + ".away", indexDir_);
  IndexRun run = RunToEnd();
  EXPECT_EQ(std::tie(run.Added, run.Unchanged), std::make_tuple(2, 3));
  EXPECT_EQ(Indexed(), 5u);
  EXPECT_EQ(index_->Search({.Text = "widgets"}).value().Total, 5u);
}

// The docs tree removed or swapped under the open library: a run would read the old tree (or
// an empty one and remove every page), so it fails and the index keeps what it had.
TEST_F(IndexerTest, RunOverAReplacedOrRemovedTreeFailsAndKeepsThePages) {
  WritePages(3);
  NewIx();
  RunToEnd();
  std::filesystem::rename(docsDir_, docsDir_ + ".old");
  IndexRun removed = RunToEnd(RunMode::kIncremental, /*want_ok=*/false);
  EXPECT_TRUE(removed.Error.starts_with("check docs directory: stat ")) << removed.Error;
  std::filesystem::create_directories(docsDir_);
  IndexRun swapped = RunToEnd(RunMode::kIncremental, /*want_ok=*/false);
  EXPECT_EQ(swapped.Error, "check docs directory: docs directory " + docsDir_ +
                               " is no longer the directory opened");
  EXPECT_EQ(Indexed(), 3u);
  EXPECT_EQ(Rows(), 3);
  std::filesystem::remove(docsDir_);
  std::filesystem::rename(docsDir_ + ".old", docsDir_);
  IndexRun back = RunToEnd();
  EXPECT_EQ(back.Unchanged, 3);
}

// A write refused during a run (read-only index directory): the run fails, and once the
// directory is writable again the next incremental run succeeds. Root ignores the mode.
TEST_F(IndexerTest, FailedIndexWriteRecoversAtTheNextRun) {
  if (geteuid() == 0) GTEST_SKIP() << "root writes into read-only directories";
  WritePages(3);
  NewIx();
  RunToEnd();
  WritePages(2, 3);
  std::filesystem::permissions(
      indexDir_, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  IndexRun failed = RunToEnd(RunMode::kIncremental, /*want_ok=*/false);
  EXPECT_NE(failed.Error.find("apply index batch"), std::string::npos) << failed.Error;
  std::filesystem::permissions(indexDir_, std::filesystem::perms::owner_all);
  IndexRun run = RunToEnd();
  EXPECT_EQ(std::tie(run.Added, run.Unchanged), std::make_tuple(2, 3));
  EXPECT_EQ(index_->Search({.Text = "widgets"}).value().Total, 5u);
}

// A damaged index at start is moved aside and replaced; the first run indexes everything again.
TEST_F(IndexerTest, CorruptIndexAtStartIsMovedAsideAndRebuilt) {
  WritePages(4);
  NewIx();
  RunToEnd();
  indexer_.reset();
  ASSERT_TRUE(index_->Close().has_value());
  std::filesystem::path version = std::filesystem::path(indexDir_) / "iamglass";
  std::string junk(std::filesystem::file_size(version), 'x');
  std::ofstream(version, std::ios::binary | std::ios::trunc) << junk;
  testing::LogCapture logs;
  OpenIndex();
  auto warned = logs.WithMsg("search index unreadable, moved aside and rebuilt");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_TRUE(std::filesystem::exists(std::string(warned[0]["path"])));
  NewIx();
  IndexRun run = RunToEnd();
  EXPECT_EQ(std::tie(run.Added, run.Unchanged), std::make_tuple(4, 0));
  EXPECT_EQ(index_->Search({.Text = "widgets"}).value().Total, 4u);
}

// A malformed toc file fails the run; the previous catalog and index keep serving.
TEST_F(IndexerTest, MalformedTocFailsTheRunAndKeepsWhatServes) {
  Write("p/1.0/toc.json", R"([["page-0", "Zero", 0]])");
  WritePages(3);
  Indexer& ix = NewIx();
  RunToEnd();
  auto catalog = ix.Catalog();

  Write("p/1.0/toc.json", R"([["page-0", "Zero"]])");
  Write("p/1.0/new.txt", "fresh");
  IndexRun run = RunToEnd(RunMode::kIncremental, /*want_ok=*/false);
  EXPECT_EQ(run.Status, RunStatus::kFailed);
  EXPECT_EQ(run.Error, "load catalog: parse p/1.0/toc.json: row 0 has 2 fields, want 3");
  EXPECT_EQ(ix.Catalog(), catalog);
  EXPECT_EQ(Indexed(), 3u);
  EXPECT_EQ(index_->Search({.Text = "widgets"})->Total, 3);
}

// Cancelling the run's context ends the run as failed with the cancellation error; what was not
// flushed is written neither to the index nor to the table.
TEST_F(IndexerTest, CancelledRunIsRecordedAsFailed) {
  WritePages(40);
  Write(kUnreadable, "x");
  Indexer& ix = NewIx();
  RecordingObserver observer;
  ix.SetObserver(&observer);
  core::Context ctx = Ctx().WithCancel();
  auto gate = std::make_unique<LogGate>("indexing document failed");
  auto run = ix.Start(ctx, RunMode::kIncremental, RunTrigger::kStartup, "");
  ASSERT_TRUE(run.has_value());
  ASSERT_TRUE(gate->WaitReached());
  ctx.Cancel();
  gate.reset();
  ix.Wait();
  EXPECT_EQ(QueryText(*store_, "SELECT status || ' ' || error FROM index_runs"),
            "failed context canceled");
  EXPECT_NE(QueryText(*store_, "SELECT finished_at FROM index_runs"), "");
  EXPECT_EQ(Rows(), 0);
  EXPECT_EQ(Indexed(), 0u);
  ASSERT_EQ(observer.runs.size(), 1u);
  EXPECT_EQ(observer.runs[0].Status, "failed");
  EXPECT_FALSE(ix.Running());
}

// An exception in the middle of a synchronisation (here from the clock, read by the first
// flush) leaves it at once: the parse workers, blocked on results nobody takes any more, are
// stopped before they are joined instead of being waited for forever.
TEST_F(IndexerTest, ExceptionDuringSynchronisationStopsTheWorkers) {
  WritePages(60);
  std::atomic<int64_t> processed{0}, total{0};
  struct failingClock final : core::Env {
    core::Time Now() override { throw std::runtime_error("clock failed"); }
    Monotonic Steady() override { return {}; }
    Result<std::string> RandomBytes(size_t n) override { return std::string(n, 'x'); }
    bool WaitFor(const core::Context& ctx, std::chrono::nanoseconds) override { return ctx.Done(); }
  } clock;
  SyncEnv sync{.DB = *store_,
               .Lib = *lib_,
               .Idx = *index_,
               .Workers = 2,
               .Processed = processed,
               .Total = total,
               .Env = clock,
               .FlushResults = 1};
  SyncCounters counters;
  EXPECT_THROW((void)Synchronize(Ctx(), RunMode::kFull, sync, counters), std::runtime_error);
  EXPECT_EQ(counters.Added, 1);
}

// A process killed in the middle of a run: the next start marks the run failed, and the next
// incremental run brings index and rows back in step without losing what was indexed.
TEST_F(IndexerTest, KilledRunIsFailedAtRestartAndTheNextRunCatchesUp) {
  constexpr int kPages = 4000;
  WritePages(kPages);
  indexer_.reset();
  ASSERT_TRUE(index_->Close().has_value());
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child opens everything afresh and runs until it is killed.
    core::log::SetSink([](std::string_view) {});
    auto db = db::Open(Ctx(), dir_.path());
    auto idx = search::Index::Open(indexDir_);
    if (!db || !idx) _exit(2);
    auto ix = NewIndexer(Ctx(), **db, *lib_, **idx);
    if (!ix) _exit(2);
    (void)(*ix)->Run(Ctx(), RunMode::kFull, RunTrigger::kStartup, "");
    _exit(0);
  }
  int64_t rows = 0;
  for (int i = 0; i < 6000 && rows < 500; ++i) {
    std::this_thread::sleep_for(5ms);
    rows = Rows();
  }
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the run ended before the kill";
  ASSERT_GE(rows, 500);
  EXPECT_EQ(QueryText(*store_, "SELECT status FROM index_runs"), "running");
  int64_t kept = Rows();

  OpenIndex();
  NewIx(env_);
  EXPECT_EQ(QueryText(*store_,
                      "SELECT status || '|' || error || '|' || finished_at FROM "
                      "index_runs WHERE id = 1"),
            "failed|interrupted by shutdown|" + core::FormatDBTime(env_.Now()));
  IndexRun run = RunToEnd();
  EXPECT_EQ(run.Status, RunStatus::kSucceeded);
  if (run.Unchanged == 0) {
    EXPECT_EQ(run.Added, kPages);  // the kill fell between an index write and its rows: rebuilt
  } else {
    EXPECT_EQ(std::tie(run.Unchanged, run.Added), std::make_tuple(kept, kPages - kept));
  }
  EXPECT_EQ(Rows(), kPages);
  EXPECT_EQ(Indexed(), static_cast<uint64_t>(kPages));
  run = RunToEnd();
  EXPECT_EQ(run.Unchanged, kPages);
}

// The schedule on a clock the test moves: nothing before the first interval has passed, one run
// per tick, ticks missed during a long pause not made up, and a prompt end on cancellation.
TEST_F(IndexerTest, ScheduleStartsRunsOnTicksUntilCancelled) {
  WritePages(2);
  Indexer& ix = NewIx(env_);
  auto runs = [&] { return QueryText(*store_, "SELECT COUNT(*) FROM index_runs"); };
  core::Context ctx = Ctx().WithCancel();
  std::jthread schedule([&] { ix.Schedule(ctx, 1h); });

  ASSERT_TRUE(env_.AwaitWaits(1));
  env_.Advance(1h - 1ns);
  EXPECT_EQ(runs(), "0");

  env_.Advance(1ns);
  ASSERT_TRUE(env_.AwaitWaits(2));  // the run started, the next wait begun
  ix.Wait();
  EXPECT_EQ(runs(), "1");
  EXPECT_EQ(Rows(), 2);

  env_.Advance(5h);  // one run for the five ticks that passed
  ASSERT_TRUE(env_.AwaitWaits(3));
  ix.Wait();
  EXPECT_EQ(runs(), "2");

  ctx.Cancel();
  schedule.join();
  EXPECT_EQ(runs(), "2");
  EXPECT_EQ(QueryText(*store_, "SELECT DISTINCT \"trigger\" || ' ' || mode FROM index_runs"),
            "schedule incremental");
}

}  // namespace
}  // namespace tessary::services
