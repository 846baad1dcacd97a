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
      std::chrono::time_point_cast<std::chrono::seconds>(core::testing::FakeEnv::DefaultStart());
  core::testing::WallClockEnv env{
      [this] { return base + std::chrono::seconds(ticks.fetch_add(1)); }};
};

class DocsTest : public StoreTest {
 protected:
  DocsTest() {
    docsDir_ = dir_.path() + "/docs";
    indexDir_ = dir_.path() + "/index";
    std::filesystem::create_directories(docsDir_);
    auto opened = docs::Library::Open(docsDir_);
    if (!opened) {
      ADD_FAILURE() << opened.error().Message();
      std::abort();
    }
    lib_ = std::make_unique<docs::Library>(std::move(*opened));
    OpenIndex();
  }
  ~DocsTest() override {
    indexer_.reset();
    if (index_) (void)index_->Close();
  }

  void OpenIndex() {
    auto idx = search::Index::Open(indexDir_);
    if (!idx) {
      ADD_FAILURE() << idx.error().Message();
      std::abort();
    }
    index_ = std::move(*idx);
  }

  // Writes a file below the docs directory, creating its directories.
  void Write(const std::string& rel, const std::string& content) {
    std::filesystem::path p = std::filesystem::path(docsDir_) / rel;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary | std::ios::trunc) << content;
  }
  void Remove(const std::string& rel) {
    std::filesystem::remove(std::filesystem::path(docsDir_) / rel);
  }
  // Moves the file's modification time by `by`.
  void Touch(const std::string& rel, std::chrono::seconds by = std::chrono::seconds(10)) {
    std::filesystem::path p = std::filesystem::path(docsDir_) / rel;
    std::filesystem::last_write_time(p, std::filesystem::last_write_time(p) + by);
  }

  Indexer& NewIx(core::Env& clock = core::SystemEnv()) {
    indexer_.reset();
    auto ix = NewIndexer(Ctx(), *store_, *lib_, *index_, clock);
    if (!ix) {
      ADD_FAILURE() << ix.error().Message();
      std::abort();
    }
    indexer_ = std::move(*ix);
    return *indexer_;
  }

  // Runs to the end and returns the run as recorded at its end.
  IndexRun RunToEnd(RunMode mode = RunMode::kIncremental, bool want_ok = true) {
    auto done = indexer_->Run(Ctx(), mode, RunTrigger::kAdmin, "");
    EXPECT_TRUE(done.has_value()) << done.error().Message();
    if (!done) return {};
    EXPECT_EQ(done->Outcome.has_value(), want_ok)
        << (done->Outcome ? "succeeded" : done->Outcome.error().Message());
    auto status = indexer_->Status(Ctx());
    EXPECT_TRUE(status.has_value());
    if (!status || status->Recent.empty()) return {};
    EXPECT_EQ(status->Recent.front().ID, done->Run.ID);
    return status->Recent.front();
  }

  int64_t Rows() { return std::stoll(QueryText(*store_, "SELECT COUNT(*) FROM documents")); }
  uint64_t Indexed() {
    auto n = index_->Count();
    return n ? *n : 0;
  }

  std::string docsDir_;
  std::string indexDir_;
  std::unique_ptr<docs::Library> lib_;
  std::unique_ptr<search::Index> index_;
  std::unique_ptr<Indexer> indexer_;
};

}  // namespace tessary::services::testing
