#include "services/db/conn.h"

#include <sqlite3.h>

#include <algorithm>
#include <thread>

namespace tessary::services::db {

namespace {

Error errorOf(sqlite3* db) { return Error::New(db ? sqlite3_errmsg(db) : "out of memory"); }

}  // namespace

Stmt::~Stmt() {
  if (s_) {
    sqlite3_reset(s_);
    sqlite3_clear_bindings(s_);
  }
}

void Stmt::Bind(int i, std::string_view v) {
  sqlite3_bind_text64(s_, i, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}
void Stmt::Bind(int i, int64_t v) { sqlite3_bind_int64(s_, i, v); }
void Stmt::Bind(int i, std::nullopt_t) { sqlite3_bind_null(s_, i); }

Result<bool> Stmt::Step() {
  int rc = sqlite3_step(s_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return Fail(errorOf(db_));
}

std::string Stmt::Text(int col) const {
  const auto* p = sqlite3_column_text(s_, col);
  if (!p) return {};
  return std::string(reinterpret_cast<const char*>(p),
                     static_cast<size_t>(sqlite3_column_bytes(s_, col)));
}
int64_t Stmt::Int(int col) const { return sqlite3_column_int64(s_, col); }
bool Stmt::IsNull(int col) const { return sqlite3_column_type(s_, col) == SQLITE_NULL; }
std::optional<std::string> Stmt::OptText(int col) const {
  if (IsNull(col)) return std::nullopt;
  return Text(col);
}
std::optional<int64_t> Stmt::OptInt(int col) const {
  if (IsNull(col)) return std::nullopt;
  return Int(col);
}

Result<void> Stmt::Exec() {
  for (;;) {
    auto row = Step();
    if (!row) return Fail(row.error());
    if (!*row) return {};
  }
}

Result<int64_t> Stmt::ExecRows() {
  auto done = Exec();
  if (!done) return Fail(done.error());
  return static_cast<int64_t>(sqlite3_changes64(db_));
}

Result<std::unique_ptr<Conn>> Conn::Open(const std::string& path) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(
      path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    Error err = errorOf(db);
    sqlite3_close_v2(db);
    return Fail(err);
  }
  // Owned from here on: the destructor closes it on every path below.
  std::unique_ptr<Conn> conn(new Conn(db));
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_handler(db, &Conn::busyHandler, conn.get());
  sqlite3_progress_handler(db, 1000, &Conn::progressHandler, conn.get());
  auto set = conn->Exec("PRAGMA foreign_keys = ON; PRAGMA journal_mode = WAL;");
  if (!set) return Fail(set.error());
  return conn;
}

// Waits like the busy time-out (short naps, kBusyTimeoutMs in all), but never past the deadline.
int Conn::busyHandler(void* self, int count) {
  auto* c = static_cast<Conn*>(self);
  const auto now = std::chrono::steady_clock::now();
  if (count == 0) c->busySince_ = now;
  auto limit = c->busySince_ + std::chrono::milliseconds(kBusyTimeoutMs);
  if (c->deadline_ && *c->deadline_ < limit) limit = *c->deadline_;
  if (now >= limit) return 0;
  std::chrono::steady_clock::duration nap = std::chrono::milliseconds(count < 10 ? 1 : 10);
  std::this_thread::sleep_for(std::min(nap, limit - now));
  return 1;
}

int Conn::progressHandler(void* self) {
  auto* c = static_cast<Conn*>(self);
  return c->deadline_ && std::chrono::steady_clock::now() >= *c->deadline_ ? 1 : 0;
}

Conn::~Conn() {
  for (auto& [sql, s] : stmts_) sqlite3_finalize(s);
  sqlite3_close_v2(db_);
}

Result<Stmt> Conn::Prepare(std::string_view sql) {
  auto it = stmts_.find(sql);
  if (it != stmts_.end()) return Stmt(it->second, db_);
  sqlite3_stmt* s = nullptr;
  int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()),
                              SQLITE_PREPARE_PERSISTENT, &s, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(s);
    return Fail(lastError());
  }
  if (!s) return Fail(Error::New("empty statement"));
  stmts_.emplace(std::string(sql), s);
  return Stmt(s, db_);
}

Result<void> Conn::Exec(std::string_view sql) {
  std::string text(sql);
  char* msg = nullptr;
  int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &msg);
  if (rc != SQLITE_OK) {
    Error err = Error::New(msg ? msg : sqlite3_errstr(rc));
    sqlite3_free(msg);
    return Fail(err);
  }
  return {};
}

bool Conn::AutoCommit() const { return sqlite3_get_autocommit(db_) != 0; }

Error Conn::lastError() const { return errorOf(db_); }

}  // namespace tessary::services::db
