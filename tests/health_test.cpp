// The health report of the real binary: readiness and liveness, the check command, a docs
// directory that vanishes and returns.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <fstream>
#include <thread>

#include "core/url.h"
#include "http/client.h"
#include "services/db/pool.h"
#include "support/process.h"
#include "support/wait_http.h"

namespace tessary::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

size_t count(const std::string& s, const std::string& what) {
  size_t n = 0;
  for (auto at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
  return n;
}

TEST(Health, ReadinessLivenessAndTheCheckCommand) {
  TempDir data;
  fs::path docs = fs::path(data.path()) / "docs";
  fs::copy(SourceDir() + "/examples/docs", docs, fs::copy_options::recursive);
  int port = FreePort();
  std::string addr = "127.0.0.1:" + std::to_string(port);
  Process p({"serve"}, {{"TESSARY_DATA_DIR", data.path() + "/data"},
                        {"TESSARY_DOCS_DIR", docs.string()},
                        {"TESSARY_AUTH_MODE", "mock"},
                        {"TESSARY_MOCK_AUTH_FILE", SourceDir() + "/examples/mock-users.json"},
                        {"TESSARY_WATCH", "false"},
                        {"TESSARY_LISTEN_ADDR", addr}});
  ASSERT_TRUE(p.WaitForOutput("\"index run finished\"")) << p.Output();
  ASSERT_TRUE(WaitForHTTP("http://" + addr + "/livez")) << p.Output();
  http::Client client({.timeout = 10s});
  std::string base = "http://" + addr;

  auto ok = client.Get(base + "/healthz");
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->status, 200) << ok->body;
  EXPECT_EQ(ok->headers.Get("Cache-Control"), "no-store");
  auto rep = nlohmann::json::parse(ok->body);
  EXPECT_EQ(rep["status"], "ok") << ok->body;
  for (const char* name : {"database", "index", "indexing", "docs"}) {
    EXPECT_EQ(rep["checks"][name], nlohmann::json({{"status", "ok"}})) << name;
  }
  EXPECT_EQ(rep["checks"]["watcher"], nlohmann::json({{"status", "ok"}, {"message", "disabled"}}));

  // A host in the listen address (the check used to append it to "http://localhost").
  for (const std::string& a : {addr, "0.0.0.0:" + std::to_string(port)}) {
    auto [st, out] = RunToExit({"check"}, {{"TESSARY_LISTEN_ADDR", a}});
    EXPECT_EQ(st, 0) << a << out;
  }

  // The docs directory goes away: not ready (503), still alive; the failure is logged once.
  fs::rename(docs, fs::path(data.path()) / "away");
  for (int i = 0; i < 2; ++i) {
    auto bad = client.Get(base + "/healthz");
    ASSERT_TRUE(bad.has_value());
    EXPECT_EQ(bad->status, 503);
    auto j = nlohmann::json::parse(bad->body);
    EXPECT_EQ(j["status"], "unhealthy");
    EXPECT_EQ(j["checks"]["docs"]["message"], "the documentation directory cannot be read");
  }
  EXPECT_EQ(count(p.Output(), "\"healthz: check failed\""), 1u) << p.Output();
  EXPECT_EQ(RunToExit({"check"}, {{"TESSARY_LISTEN_ADDR", addr}}).first, 1);
  EXPECT_EQ(RunToExit({"check", "--live"}, {{"TESSARY_LISTEN_ADDR", addr}}).first, 0);

  // It returns: ready again.
  fs::rename(fs::path(data.path()) / "away", docs);
  EXPECT_EQ(client.Get(base + "/healthz")->status, 200);
  EXPECT_TRUE(p.WaitForOutput("\"healthz: check recovered\"")) << p.Output();

  // Another directory in its place: the open handle serves the old tree, so a restart is due.
  fs::rename(docs, fs::path(data.path()) / "old");
  fs::copy(fs::path(data.path()) / "old", docs, fs::copy_options::recursive);
  auto live = client.Get(base + "/livez");
  ASSERT_TRUE(live.has_value());
  EXPECT_EQ(live->status, 503) << live->body;
  EXPECT_EQ(nlohmann::json::parse(live->body)["checks"]["docs"]["status"], "failed");
  EXPECT_EQ(RunToExit({"check", "--live"}, {{"TESSARY_LISTEN_ADDR", addr}}).first, 1);
}

mode_t modeOf(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// The data directory is its owner's alone, also when an older version left it open; and when the
// database refuses writes (here another process holds its write lock, as a full disk would
// refuse them), the report says so, a restart still serves, and both recover when writes land.
TEST(Health, PrivateDataAndWritesTheDatabaseRefuses) {
  TempDir tmp;
  fs::path data = fs::path(tmp.path()) / "data";
  fs::create_directories(data);
  std::ofstream(data / "left-by-an-older-version") << "x";
  ::chmod(data.c_str(), 0755);
  ::chmod((data / "left-by-an-older-version").c_str(), 0644);
  const std::map<std::string, std::string> env = {
      {"TESSARY_DATA_DIR", data.string()},
      {"TESSARY_DOCS_DIR", SourceDir() + "/examples/docs"},
      {"TESSARY_AUTH_MODE", "mock"},
      {"TESSARY_MOCK_AUTH_FILE", SourceDir() + "/examples/mock-users.json"},
      {"TESSARY_WATCH", "false"},
      {"TESSARY_LISTEN_ADDR", "127.0.0.1:" + std::to_string(FreePort())}};
  const std::string base = "http://" + env.at("TESSARY_LISTEN_ADDR");
  http::Client client({.timeout = 20s});
  auto report = [&] {
    auto r = client.Get(base + "/healthz");
    EXPECT_TRUE(r.has_value());
    return r ? nlohmann::json::parse(r->body) : nlohmann::json();
  };

  {
    Process p({"serve"}, env);
    ASSERT_TRUE(p.WaitForOutput("\"index run finished\"")) << p.Output();
    EXPECT_EQ(count(p.Output(), "\"restricted the data directory to its owner\""), 1u);
    for (const auto& e : fs::recursive_directory_iterator(data)) {
      EXPECT_EQ(modeOf(e.path()), e.is_directory() ? 0700u : 0600u) << e.path();
    }
    EXPECT_EQ(modeOf(data), 0700u);

    // Another process holds the write lock: a login fails, and the report says why.
    services::db::Pool outside((data / "db" / "tessary.sqlite").string());
    auto holder = services::db::Tx::Begin(core::Context::Background(), outside);
    ASSERT_TRUE(holder.has_value());
    core::Values form;
    form.Set("sub", "mock-admin-0001");
    auto login = client.PostForm(base + "/login/mock", form, {{"Origin", base}});
    ASSERT_TRUE(login.has_value());
    EXPECT_EQ(login->status, 500);
    auto j = report();
    EXPECT_EQ(j["status"], "degraded");
    EXPECT_EQ(j["checks"]["database"],
              nlohmann::json({{"status", "degraded"},
                              {"message",
                               "the database does not accept writes: database is "
                               "locked"}}));
    ASSERT_TRUE((*holder)->Rollback().has_value());
    p.Signal(SIGTERM);
    EXPECT_EQ(p.Wait(), 0);
  }

  // A run left "running" by a crash, and a start while writes are still refused: it serves,
  // shows the run as failed, and records everything once writes land.
  services::db::Pool outside((data / "db" / "tessary.sqlite").string());
  {
    auto conn = outside.Acquire(core::Context::Background());
    ASSERT_TRUE(conn.has_value());
    ASSERT_TRUE((*conn)
                    ->Exec("INSERT INTO index_runs (mode, \"trigger\", status, started_at) "
                           "VALUES ('full', 'admin', 'running', '2026-01-01T00:00:00Z')")
                    .has_value());
  }
  auto holder = services::db::Tx::Begin(core::Context::Background(), outside);
  ASSERT_TRUE(holder.has_value());
  Process p({"serve"}, env);
  ASSERT_TRUE(WaitForHTTP(base + "/livez")) << p.Output();
  EXPECT_EQ(count(p.Output(), "\"fail interrupted index runs\""), 1u) << p.Output();
  auto j = report();
  EXPECT_EQ(j["status"], "degraded") << j;
  EXPECT_EQ(j["checks"]["database"]["status"], "degraded") << j;
  EXPECT_EQ(j["checks"]["indexing"]["message"], "the last index run failed") << j;
  EXPECT_EQ(client.Get(base + "/static/css/app.css")->status, 200);

  ASSERT_TRUE((*holder)->Rollback().has_value());
  bool recovered = false;
  for (int i = 0; i < 40 && !recovered; ++i) {
    recovered = report()["checks"]["database"]["status"] == "ok";
    if (!recovered) std::this_thread::sleep_for(500ms);
  }
  EXPECT_TRUE(recovered) << p.Output();
  auto conn = outside.Acquire(core::Context::Background());
  ASSERT_TRUE(conn.has_value());
  auto st = (*conn)->Prepare("SELECT count(*) FROM index_runs WHERE status = 'running'");
  ASSERT_TRUE(st.has_value());
  EXPECT_EQ(st->One([](const services::db::Stmt& r) { return r.Int(0); }).value(), 0);
}

}  // namespace
}  // namespace tessary::testing
