// Test helpers of the services tests: a temporary data directory, captured log lines and a
// freshly opened database with an environment whose clock the test moves.
#pragma once

#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/context.h"
#include "core/log.h"
#include "core/testing/fake_env.h"
#include "core/testing/temp_dir.h"
#include "core/timefmt.h"
#include "services/db/db.h"
#include "services/util.h"

namespace tessary::services::testing {

using core::testing::TempDir;

// Collects log lines as JSON objects while it lives.
class LogCapture {
 public:
  LogCapture() {
    core::log::SetSink([this](std::string_view line) {
      std::lock_guard lock(mu_);
      lines_.emplace_back(line);
    });
  }
  ~LogCapture() { core::log::SetSink(nullptr); }

  std::vector<nlohmann::json> Lines() {
    std::lock_guard lock(mu_);
    std::vector<nlohmann::json> out;
    for (const auto& l : lines_) out.push_back(nlohmann::json::parse(l));
    return out;
  }
  std::vector<nlohmann::json> WithMsg(std::string_view msg) {
    std::vector<nlohmann::json> out;
    for (auto& l : Lines()) {
      if (l["msg"] == msg) out.push_back(l);
    }
    return out;
  }
  std::string Raw() {
    std::lock_guard lock(mu_);
    std::string out;
    for (const auto& l : lines_) out += l;
    return out;
  }
  void Clear() {
    std::lock_guard lock(mu_);
    lines_.clear();
  }

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
};

inline core::Context Ctx() { return core::Context::Background(); }

// Runs SQL directly on a connection of the pool.
inline void Exec(db::DB& db, const std::string& sql) {
  auto conn = db.GetPool().Acquire(Ctx());
  ASSERT_TRUE(conn.has_value()) << conn.error().Message();
  auto done = (*conn)->Exec(sql);
  ASSERT_TRUE(done.has_value()) << sql << ": " << done.error().Message();
}

// The first column of the first row of `sql` as text.
inline std::string QueryText(db::DB& db, const std::string& sql) {
  auto conn = db.GetPool().Acquire(Ctx());
  if (!conn) return "error: " + conn.error().Message();
  auto st = (*conn)->Prepare(sql);
  if (!st) return "error: " + st.error().Message();
  auto v = st->One([](const db::Stmt& s) { return s.Text(0); });
  return v ? *v : "error: " + v.error().Message();
}

// Paths of this process's open file descriptors that contain `needle`.
inline std::vector<std::string> OpenFilesMatching(const std::string& needle) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    auto target = std::filesystem::read_symlink(e.path(), ec);
    if (!ec && target.string().find(needle) != std::string::npos) out.push_back(target.string());
  }
  return out;
}

// A migrated database in a temporary directory, with a user "alice" and an admin "root".
class StoreTest : public ::testing::Test {
 protected:
  // Opened in the constructor so that derived fixtures can build services over it as members.
  StoreTest() {
    auto opened = db::Open(Ctx(), dir_.path());
    if (!opened) {
      ADD_FAILURE() << opened.error().Message();
      std::abort();
    }
    store_ = std::move(*opened);
  }
  void SetUp() override {
    Exec(*store_,
         "INSERT INTO users (id, email, display_name, \"groups\", created_at, updated_at) VALUES "
         "('alice', 'alice@example.com', 'Alice', '[\"tessary_member\"]', "
         "'2026-01-01T00:00:00Z', '2026-01-01T00:00:00Z'), "
         "('root', 'root@example.com', 'Root', '[\"tessary_admin\"]', "
         "'2026-01-01T00:00:00Z', '2026-01-01T00:00:00Z')");
  }

  TempDir dir_{"tessary-store"};
  std::unique_ptr<db::DB> store_;
  core::testing::FakeEnv env_;  // stands still until the test moves it
};

}  // namespace tessary::services::testing
