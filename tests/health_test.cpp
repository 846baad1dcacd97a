// The health report of the real binary: readiness and liveness, the check command, a docs
// directory that vanishes and returns.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "http/client.h"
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

}  // namespace
}  // namespace tessary::testing
