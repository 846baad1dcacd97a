// The real binary: command line, configuration errors, the check command, signals.
#include <gtest/gtest.h>
#include <signal.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "http/server.h"
#include "support/process.h"

namespace tessary::testing {
namespace {

// The single "exiting" line a failing process ends with.
nlohmann::json lastLine(const std::string& out) {
  // Skipping the trailing newlines makes rfind search back from the last character of the last
  // line. For "x\n{...}\n", end is the index of '}' and start is 1, so the parser gets "{...}\n"
  // and reads the final newline as whitespace.
  auto end = out.find_last_not_of('\n');
  auto start = out.rfind('\n', end);
  // With a single line there is no earlier newline, so the line starts at 0.
  return nlohmann::json::parse(out.substr(start == std::string::npos ? 0 : start + 1));
}

// Each case runs the binary to exit. It must end with status 1 and print exactly one JSON line
// carrying the expected error.
TEST(CLI, FailuresEndWithOneExitingLine) {
  // The arguments, the environment and the error text the exiting line must carry.
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::string error;
  } cases[] = {
      {{}, {}, "usage: tessary <serve|check>"},
      {{"status"}, {}, "unknown subcommand \"status\", expected serve or check"},
      {{"serve"}, {}, "TESSARY_DATA_DIR is required"},
      {{"serve", "extra"}, {{"TESSARY_DATA_DIR", "/tmp/x"}}, "TESSARY_DOCS_DIR is required"},
  };
  for (const auto& c : cases) {
    auto [status, out] = RunToExit(c.args, c.env);
    EXPECT_EQ(status, 1) << c.error;
    // Counting newlines proves nothing was logged before the exiting line, so lastLine reads the
    // only line there is.
    ASSERT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
    auto line = lastLine(out);
    EXPECT_EQ(line["level"], "ERROR");
    EXPECT_EQ(line["msg"], "exiting");
    EXPECT_EQ(line["error"], c.error);
    EXPECT_EQ(line["version"], "0.1.1");
    EXPECT_EQ(line.size(), 5u);  // time, level, msg, error, version
  }
}

// A loopback server answering every request with `status`.
struct StubServer {
  // Listening on port 0 lets the kernel pick the port, which tests read back through
  // server.Port().
  explicit StubServer(int status)
      : server(
            {.addr = "127.0.0.1:0", .handler = [status](http::ResponseWriter& w, http::Request&) {
               w.WriteHeader(status);
               w.Write("{}");
             }}) {
    // Listen runs before the thread starts, so the port is bound and known when the constructor
    // returns.
    EXPECT_TRUE(server.Listen().has_value());
    thread = std::jthread([this] { (void)server.Serve(); });
  }
  // Shutdown runs in the destructor body, before the members are destroyed. The jthread, declared
  // last, is joined first, and that join only returns once Serve has returned.
  ~StubServer() { (void)server.Shutdown(std::chrono::seconds(1)); }
  // Declared before thread, so the server exists before Serve starts and is destroyed after the
  // join.
  http::Server server;
  std::jthread thread;
};

// The check command exits 0 silently on a 200, and exits 1 on a 503. It also exits 1 when the
// request itself fails, each with its own error text.
TEST(CLI, CheckFollowsTheHealthStatus) {
  {
    StubServer ok(200);
    auto [status, out] =
        RunToExit({"check"}, {{"TESSARY_LISTEN_ADDR", ":" + std::to_string(ok.server.Port())}});
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(out, "");
  }
  {
    StubServer down(503);
    auto [status, out] =
        RunToExit({"check"}, {{"TESSARY_LISTEN_ADDR", ":" + std::to_string(down.server.Port())}});
    EXPECT_EQ(status, 1);
    EXPECT_EQ(lastLine(out)["error"], "healthz returned status 503");
  }
  // No stub stands behind this port, so the request fails instead of returning a status.
  auto [status, out] =
      RunToExit({"check"}, {{"TESSARY_LISTEN_ADDR", ":" + std::to_string(FreePort())}});
  EXPECT_EQ(status, 1);
  EXPECT_TRUE(lastLine(out)["error"].get<std::string>().starts_with("healthz request failed: "))
      << out;
}

// Mock sign-in, the file watcher off and the example docs, listening on loopback at `port`.
std::map<std::string, std::string> serveEnv(const std::string& dataDir, int port) {
  return {{"TESSARY_DATA_DIR", dataDir},
          {"TESSARY_DOCS_DIR", SourceDir() + "/examples/docs"},
          {"TESSARY_AUTH_MODE", "mock"},
          {"TESSARY_MOCK_AUTH_FILE", SourceDir() + "/examples/mock-users.json"},
          {"TESSARY_WATCH", "false"},
          {"TESSARY_LISTEN_ADDR", "127.0.0.1:" + std::to_string(port)}};
}

TEST(CLI, SigtermShutsDownInOrderAndASecondOneIsAbsorbed) {
  TempDir data;
  int port = FreePort();
  Process p({"serve"}, serveEnv(data.path(), port));
  // Waiting for this line makes the signals reach a server that is already serving.
  ASSERT_TRUE(p.WaitForOutput("\"starting server\"")) << p.Output();
  auto [checkStatus, checkOut] =
      RunToExit({"check"}, {{"TESSARY_LISTEN_ADDR", ":" + std::to_string(port)}});
  EXPECT_EQ(checkStatus, 0) << checkOut;
  p.Signal(SIGTERM);
  // The second SIGTERM must change nothing: still exit 0 and no "exiting" line.
  p.Signal(SIGTERM);
  EXPECT_EQ(p.Wait(), 0) << p.Output();
  EXPECT_EQ(p.Output().find("\"exiting\""), std::string::npos);
}

TEST(CLI, FileSizeLimitIsReportedAsAnError) {
  // Writing past the limit fails with an error (EFBIG) instead of killing the process with
  // SIGXFSZ, so the run ends with its "exiting" line.
  TempDir data;
  // The child may write at most 1024 bytes per file, and it gets 30 seconds to exit.
  auto [status, out] = RunToExit({"serve"}, serveEnv(data.path(), FreePort()),
                                 std::chrono::seconds(30), Limits{.file_size = 1024});
  EXPECT_EQ(status, 1) << out;
  // Guards lastLine, which cannot parse an empty output.
  ASSERT_FALSE(out.empty());
  auto line = lastLine(out);
  EXPECT_EQ(line["msg"], "exiting") << out;
  EXPECT_EQ(line["level"], "ERROR");
}

TEST(CLI, ListenFailureExitsWithStatusOne) {
  TempDir data;
  StubServer busy(200);
  // The stub already holds this port, so the server's listen fails.
  auto [status, out] = RunToExit({"serve"}, serveEnv(data.path(), busy.server.Port()));
  EXPECT_EQ(status, 1);
  EXPECT_NE(lastLine(out)["error"].get<std::string>().find("address already in use"),
            std::string::npos)
      << out;
}

}  // namespace
}  // namespace tessary::testing
