// The index runs of the real binary across a kill -9: the interrupted run is recorded as failed at
// the next start, and the startup run of that start brings the search index and the "documents"
// table back in step without losing anything that was indexed.
#include <signal.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "search/index.h"
#include "support/process.h"

namespace tessary::testing {
namespace {

using namespace std::chrono_literals;

// Enough pages that a full run takes a few seconds even on a fast machine.
constexpr int kPages = 6000;

// The first column of the first row of `sql`, read-only, as text ("" when there is none).
std::string queryText(const std::string& db, const std::string& sql) {
  sqlite3* conn = nullptr;
  std::string out;
  if (sqlite3_open_v2(db.c_str(), &conn, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_busy_timeout(conn, 5000);
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(conn, sql.c_str(), -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW) {
      if (auto* text = sqlite3_column_text(st, 0)) out = reinterpret_cast<const char*>(text);
    }
    sqlite3_finalize(st);
  }
  sqlite3_close(conn);
  return out;
}

int64_t queryInt(const std::string& db, const std::string& sql) {
  std::string v = queryText(db, sql);
  return v.empty() ? -1 : std::stoll(v);
}

// The log lines of `out` with the message `msg`.
std::vector<nlohmann::json> linesWithMsg(const std::string& out, const std::string& msg) {
  std::vector<nlohmann::json> lines;
  size_t start = 0;
  while (start < out.size()) {
    size_t end = out.find('\n', start);
    if (end == std::string::npos) break;
    auto line = nlohmann::json::parse(out.substr(start, end - start), nullptr, false);
    if (!line.is_discarded() && line.value("msg", "") == msg) lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

class IndexerDurability : public ::testing::Test {
 protected:
  void SetUp() override {
    docs_ = tmp_.path() + "/docs";
    data_ = tmp_.path() + "/data";
    db_ = data_ + "/db/tessary.sqlite";
    for (int i = 0; i < kPages; ++i) {
      auto p = std::filesystem::path(docs_) / "p" / "1.0" / fmt::format("d{}", i % 50) /
               fmt::format("page-{}.md", i);
      std::filesystem::create_directories(p.parent_path());
      std::ofstream(p) << fmt::format(
          "# Page {}\n\nSome words about widget number {} and the gadgets around it.\n\n"
          "## Usage\n\nRun `widget --id {}` to see it.\n",
          i, i, i);
    }
  }

  std::map<std::string, std::string> env() {
    return {{"TESSARY_DATA_DIR", data_},
            {"TESSARY_DOCS_DIR", docs_},
            {"TESSARY_LISTEN_ADDR", "127.0.0.1:" + std::to_string(FreePort())},
            {"TESSARY_AUTH_MODE", "mock"},
            {"TESSARY_MOCK_AUTH_FILE", SourceDir() + "/examples/mock-users.json"},
            {"TESSARY_WATCH", "false"}};
  }

  // Starts the server, waits for its startup run to finish, stops it and returns its output.
  std::string serveOneRun() {
    Process p({"serve"}, env());
    EXPECT_TRUE(p.WaitForOutput("\"msg\":\"index run finished\"", 120s)) << p.Output();
    p.Signal(SIGTERM);
    EXPECT_EQ(p.Wait(30s), 0) << p.Output();
    return p.Output();
  }

  TempDir tmp_;
  std::string docs_;
  std::string data_;
  std::string db_;
};

TEST_F(IndexerDurability, KillDuringRunThenRestart) {
  {
    Process p({"serve"}, env());
    ASSERT_TRUE(p.WaitForOutput("\"msg\":\"index run started\"", 60s)) << p.Output();
    // Let at least one flush land, then kill in the middle of the run.
    int64_t rows = 0;
    for (int i = 0; i < 3000 && rows < 500; ++i) {
      std::this_thread::sleep_for(10ms);
      rows = queryInt(db_, "SELECT COUNT(*) FROM documents");
    }
    p.Signal(SIGKILL);
    p.Wait(30s);
    ASSERT_EQ(p.Output().find("\"msg\":\"index run finished\""), std::string::npos)
        << "the run ended before the kill";
    ASSERT_GE(rows, 500);
  }
  EXPECT_EQ(queryText(db_, "SELECT status FROM index_runs WHERE id = 1"), "running");
  int64_t kept = queryInt(db_, "SELECT COUNT(*) FROM documents");
  ASSERT_LT(kept, kPages);

  std::string out = serveOneRun();
  EXPECT_EQ(queryText(db_, "SELECT status || '|' || error FROM index_runs WHERE id = 1"),
            "failed|interrupted by shutdown");
  EXPECT_NE(queryText(db_, "SELECT finished_at FROM index_runs WHERE id = 1"), "");
  EXPECT_EQ(queryText(db_,
                      "SELECT status || '|' || \"trigger\" || '|' || mode FROM index_runs "
                      "WHERE id = 2"),
            "succeeded|startup|incremental");
  EXPECT_EQ(queryInt(db_, "SELECT COUNT(*) FROM documents"), kPages);
  // Either the rows written before the kill were kept (the rest added), or the kill fell between
  // an index write and its rows and the run rebuilt everything.
  auto finished = linesWithMsg(out, "index run finished");
  ASSERT_EQ(finished.size(), 1u);
  bool rebuilt =
      !linesWithMsg(out, "search index and document records disagree, doing a full rebuild")
           .empty();
  if (rebuilt) {
    EXPECT_EQ(finished[0]["added"], kPages);
  } else {
    EXPECT_EQ(finished[0]["added"], kPages - kept);
    EXPECT_EQ(finished[0]["unchanged"], kept);
  }

  // In step: the next start changes nothing, and the index holds every page.
  out = serveOneRun();
  finished = linesWithMsg(out, "index run finished");
  ASSERT_EQ(finished.size(), 1u);
  EXPECT_EQ(finished[0]["unchanged"], kPages);
  EXPECT_EQ(finished[0]["added"], 0);
  EXPECT_TRUE(linesWithMsg(out, "search index and document records disagree, doing a full rebuild")
                  .empty());
  auto index = search::Index::Open(data_ + "/index");
  ASSERT_TRUE(index.has_value()) << index.error().Message();
  EXPECT_EQ((*index)->Count().value_or(0), static_cast<uint64_t>(kPages));
  EXPECT_EQ((*index)->Search({.Text = "widget"})->Total, kPages);
}

}  // namespace
}  // namespace tessary::testing
