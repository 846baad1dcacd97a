// The database shared with other processes while the real binary serves: an operator's sqlite3,
// a backup job or a probe opens, reads, writes and closes the file. The server must keep its
// locks and its write-ahead log, see the other process's rows at once, and keep its own writes
// across a kill -9.
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/crypto.h"
#include "http/client.h"
#include "support/process.h"

namespace tessary::testing {
namespace {

using namespace std::chrono_literals;

// One connection of this process (not the server's) to the database file.
class OutsideConnection {
 public:
  explicit OutsideConnection(const std::string& path) {
    EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    sqlite3_busy_timeout(db_, 5000);
  }
  ~OutsideConnection() { sqlite3_close(db_); }
  OutsideConnection(const OutsideConnection&) = delete;
  OutsideConnection& operator=(const OutsideConnection&) = delete;

  // The first column of the first row as text ("" without a row).
  std::string Text(const std::string& sql) {
    sqlite3_stmt* st = nullptr;
    std::string out;
    EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr), SQLITE_OK)
        << sqlite3_errmsg(db_);
    if (sqlite3_step(st) == SQLITE_ROW) {
      if (auto* t = sqlite3_column_text(st, 0)) out = reinterpret_cast<const char*>(t);
    }
    sqlite3_finalize(st);
    return out;
  }
  void Exec(const std::string& sql) {
    char* msg = nullptr;
    EXPECT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &msg), SQLITE_OK)
        << (msg ? msg : "");
    sqlite3_free(msg);
  }

 private:
  sqlite3* db_ = nullptr;
};

// The targets of the process's open descriptors that name `needle`.
std::vector<std::string> openFiles(pid_t pid, const std::string& needle) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    auto target = std::filesystem::read_symlink(e.path(), ec);
    if (!ec && target.string().find(needle) != std::string::npos) out.push_back(target.string());
  }
  return out;
}

// True when /proc/locks lists a lock of `pid` on the file `path`.
bool holdsLock(pid_t pid, const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  std::ifstream in("/proc/locks");
  std::string pidField = " " + std::to_string(pid) + " ";
  std::string inodeField = ":" + std::to_string(st.st_ino) + " ";
  for (std::string line; std::getline(in, line);) {
    if (line.find(pidField) != std::string::npos && line.find(inodeField) != std::string::npos) {
      return true;
    }
  }
  return false;
}

TEST(DatabaseSharing, AnotherProcessOpeningTheFileLosesNothing) {
  TempDir tmp;
  const std::string docs = tmp.path() + "/docs", data = tmp.path() + "/data";
  const std::string db = data + "/db/tessary.sqlite";
  std::filesystem::create_directories(docs + "/p/1.0");
  std::ofstream(docs + "/p/1.0/a.md") << "# A\n\nSome text.\n";
  const int port = FreePort();
  const std::string base = "http://127.0.0.1:" + std::to_string(port);

  Process server({"serve"}, {{"TESSARY_DATA_DIR", data},
                             {"TESSARY_DOCS_DIR", docs},
                             {"TESSARY_LISTEN_ADDR", "127.0.0.1:" + std::to_string(port)},
                             {"TESSARY_AUTH_MODE", "mock"},
                             {"TESSARY_MOCK_AUTH_FILE", SourceDir() + "/examples/mock-users.json"},
                             {"TESSARY_WATCH", "false"}});
  ASSERT_TRUE(server.WaitForOutput("\"msg\":\"index run finished\"", 60s)) << server.Output();
  http::Client client({.timeout = std::chrono::seconds(10)});
  bool up = false;
  for (int i = 0; i < 200 && !up; ++i) {
    auto r = client.Get(base + "/healthz");
    up = r.has_value() && r->status == 200;
    if (!up) std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(up) << server.Output();
  EXPECT_TRUE(holdsLock(server.Pid(), db)) << "no lock on the database after the start";

  // Another process reads and closes.
  { EXPECT_EQ(OutsideConnection(db).Text("SELECT COUNT(*) FROM users"), "0"); }

  // The server still holds its lock and its live write-ahead log.
  EXPECT_TRUE(holdsLock(server.Pid(), db)) << "the server's lock on the database is gone";
  auto files = openFiles(server.Pid(), "tessary.sqlite");
  EXPECT_NE(std::find(files.begin(), files.end(), db + "-wal"), files.end())
      << ::testing::PrintToString(files);
  for (const auto& f : files) EXPECT_EQ(f.find("(deleted)"), std::string::npos) << f;
  EXPECT_TRUE(std::filesystem::exists(db + "-wal"));
  EXPECT_TRUE(std::filesystem::exists(db + "-shm"));

  // Another process writes a user and a token for it: the server accepts the token at once.
  {
    OutsideConnection out(db);
    out.Exec(
        "INSERT INTO users (id, email, display_name, \"groups\", created_at, updated_at) VALUES "
        "('outside-1', 'o@example.com', 'Outside', '[\"tessary_member\"]', "
        "'2026-01-01T00:00:00Z', '2026-01-01T00:00:00Z')");
    out.Exec(
        "INSERT INTO personal_access_tokens (user_id, token_hash, created_at, expires_at) "
        "VALUES ('outside-1', '" +
        core::HexEncode(core::SHA256("outside-token")) +
        "', '2026-01-01T00:00:00Z', '2999-01-01T00:00:00Z')");
  }
  auto products = client.Get(base + "/api/products", {{"Authorization", "Bearer outside-token"}});
  ASSERT_TRUE(products.has_value()) << products.error().Message();
  EXPECT_EQ(products->status, 200) << products->body;

  // The server's own writes: two logins, each a user upsert and a session.
  for (const char* sub : {"mock-member-0002", "mock-admin-0001"}) {
    auto login =
        client.PostForm(base + "/login/mock", core::Values{{{"sub", sub}}}, {{"Origin", base}});
    ASSERT_TRUE(login.has_value()) << login.error().Message();
    EXPECT_EQ(login->status, 303) << login->body;
  }
  server.Signal(SIGKILL);
  server.Wait(30s);

  OutsideConnection after(db);
  EXPECT_EQ(after.Text("SELECT COUNT(*) FROM sessions"), "2");
  EXPECT_EQ(after.Text("SELECT COUNT(*) FROM users"), "3");
  EXPECT_EQ(after.Text("PRAGMA integrity_check"), "ok");
}

}  // namespace
}  // namespace tessary::testing
