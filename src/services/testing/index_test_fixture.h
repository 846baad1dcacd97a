// Test helpers of the indexer and page cache tests: a real docs tree, search index and database
// in a temporary data directory.
#pragma once

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "docs/library.h"
#include "search/index.h"
#include "services/indexer.h"
#include "services/testing/test_fixture.h"

namespace tessary::services::testing {

// A wall clock that moves one second forward at every reading, so that every flush of a run
// writes its own indexed_at value.
struct TickingClock {
  std::atomic<int64_t> ticks{0};
  core::Time base =
      std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now());
  core::testing::WallClockEnv env{
      [this] { return base + std::chrono::seconds(ticks.fetch_add(1)); }};
};

class DocsTest : public StoreTest {
 protected:
  DocsTest() {
    docsDir = dir.path() + "/docs";
    indexDir = dir.path() + "/index";
    std::filesystem::create_directories(docsDir);
    auto opened = docs::Library::Open(docsDir);
    if (!opened) {
      ADD_FAILURE() << opened.error().Message();
      std::abort();
    }
    lib = std::make_unique<docs::Library>(std::move(*opened));
    OpenIndex();
  }
  ~DocsTest() override {
    indexer.reset();
    if (index) (void)index->Close();
  }

  void OpenIndex() {
    auto idx = search::Index::Open(indexDir);
    if (!idx) {
      ADD_FAILURE() << idx.error().Message();
      std::abort();
    }
    index = std::move(*idx);
  }

  // Writes a file below the docs directory, creating its directories.
  void Write(const std::string& rel, const std::string& content) {
    std::filesystem::path p = std::filesystem::path(docsDir) / rel;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary | std::ios::trunc) << content;
  }
  void Remove(const std::string& rel) {
    std::filesystem::remove(std::filesystem::path(docsDir) / rel);
  }
  // Moves the file's modification time by `by`.
  void Touch(const std::string& rel, std::chrono::seconds by = std::chrono::seconds(10)) {
    std::filesystem::path p = std::filesystem::path(docsDir) / rel;
    std::filesystem::last_write_time(p, std::filesystem::last_write_time(p) + by);
  }

  Indexer& NewIx(core::Env& clock = core::SystemEnv()) {
    indexer.reset();
    auto ix = NewIndexer(Ctx(), *store, *lib, *index, clock);
    if (!ix) {
      ADD_FAILURE() << ix.error().Message();
      std::abort();
    }
    indexer = std::move(*ix);
    return *indexer;
  }

  // Runs to the end and returns the run as recorded at its end.
  IndexRun RunToEnd(std::string_view mode = kModeIncremental, bool want_ok = true) {
    auto done = indexer->Run(Ctx(), mode, "admin", "");
    EXPECT_TRUE(done.has_value()) << done.error().Message();
    if (!done) return {};
    EXPECT_EQ(done->Outcome.has_value(), want_ok)
        << (done->Outcome ? "succeeded" : done->Outcome.error().Message());
    auto status = indexer->Status(Ctx());
    EXPECT_TRUE(status.has_value());
    if (!status || status->Recent.empty()) return {};
    EXPECT_EQ(status->Recent.front().ID, done->Run.ID);
    return status->Recent.front();
  }

  int64_t Rows() { return std::stoll(QueryText(*store, "SELECT COUNT(*) FROM documents")); }
  uint64_t Indexed() {
    auto n = index->Count();
    return n ? *n : 0;
  }

  std::string docsDir;
  std::string indexDir;
  std::unique_ptr<docs::Library> lib;
  std::unique_ptr<search::Index> index;
  std::unique_ptr<Indexer> indexer;
};

}  // namespace tessary::services::testing
