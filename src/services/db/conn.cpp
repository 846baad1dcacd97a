/*
 * Wraps one SQLite handle. Conn::Open configures it with extended result codes, a sha256_hex
 * function, busy and progress handlers that consult the Conn's deadline, foreign keys and WAL.
 * Prepare caches compiled statements by their SQL text, and Stmt borrows them to bind, step and
 * read. When a WriteLog is given, Stmt::Step and Conn::Exec report refused or landed writes to it.
 * WriteLog keeps the latest refusal until a later landing clears it.
 */
#include "services/db/conn.h"

#include <sqlite3.h>

#include <algorithm>
#include <thread>

#include "core/crypto.h"

namespace tessary::services::db {

namespace {

// A null handle after opening means SQLite could not allocate one, so there is no handle to ask
// for a message.
Error errorOf(sqlite3* db) { return Error::New(db ? sqlite3_errmsg(db) : "out of memory"); }

// Result codes that say the database could not take a write at all, as opposed to a write that
// broke a constraint or ran out of its caller's time.
bool refusesWrites(int rc) {
  // Extended codes are on, so they are masked to the primary code first, for example
  // SQLITE_IOERR_WRITE to SQLITE_IOERR. Constraint failures and interrupts fall to false and leave
  // the health report alone.
  switch (rc & 0xff) {
    case SQLITE_FULL:
    case SQLITE_IOERR:
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_READONLY:
    case SQLITE_CANTOPEN:
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
    case SQLITE_PROTOCOL:
      return true;
    default:
      return false;
  }
}

void sha256Hex(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (argc != 1 || sqlite3_value_type(argv[0]) == SQLITE_NULL) {
    sqlite3_result_null(ctx);
    return;
  }
  const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
  // The length is read after the text conversion, so it matches the text form of a number or blob.
  // A null pointer, as for a zero-length blob, hashes the empty string.
  const std::string_view text(p ? p : "", static_cast<size_t>(sqlite3_value_bytes(argv[0])));
  const std::string hex = core::HexEncode(core::SHA256(text));
  // SQLITE_TRANSIENT makes SQLite copy the local hex string before it goes out of scope.
  sqlite3_result_text64(ctx, hex.data(), hex.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

}  // namespace

void WriteLog::Landed() {
  std::lock_guard lock(mu_);
  // A landing clears any refusal, so Failure reports only refusals that no success has followed.
  failure_.reset();
  landed_ = std::chrono::steady_clock::now();
}

void WriteLog::Refused(const Error& err) {
  std::lock_guard lock(mu_);
  // A refusal leaves the last landing time untouched.
  failure_ = err;
}

std::optional<Error> WriteLog::Failure() const {
  std::lock_guard lock(mu_);
  return failure_;
}

std::chrono::steady_clock::time_point WriteLog::LastLanded() const {
  std::lock_guard lock(mu_);
  return landed_;
}

Stmt::~Stmt() {
  // The statement stays owned and cached by the Conn. Only its state is reset here, and a
  // moved-from Stmt has a null s_ and does nothing.
  if (s_) {
    sqlite3_reset(s_);
    sqlite3_clear_bindings(s_);
  }
}

void Stmt::Bind(int i, std::string_view v) {
  // SQLITE_TRANSIENT copies the bytes, so a temporary view may be bound.
  sqlite3_bind_text64(s_, i, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}
void Stmt::Bind(int i, int64_t v) { sqlite3_bind_int64(s_, i, v); }
void Stmt::Bind(int i, std::nullopt_t) { sqlite3_bind_null(s_, i); }

Result<bool> Stmt::Step() {
  int rc = sqlite3_step(s_);
  if (rc == SQLITE_ROW) return true;
  // Only writing statements on a connection with a WriteLog are tracked. Reads never affect the
  // health report.
  const bool writes = writes_ != nullptr && sqlite3_stmt_readonly(s_) == 0;
  if (rc == SQLITE_DONE) {
    // A write outside a transaction that changed rows has reached the file; one inside a
    // transaction lands with its COMMIT.
    if (writes && sqlite3_get_autocommit(db_) != 0 && sqlite3_changes64(db_) > 0) {
      writes_->Landed();
    }
    return false;
  }
  Error err = errorOf(db_);
  if (writes && refusesWrites(rc)) writes_->Refused(err);
  return Fail(std::move(err));
}

std::string Stmt::Text(int col) const {
  const auto* p = sqlite3_column_text(s_, col);
  if (!p) return {};
  return std::string(reinterpret_cast<const char*>(p),
                     static_cast<size_t>(sqlite3_column_bytes(s_, col)));
}
std::string_view Stmt::TextView(int col) const {
  const auto* p = sqlite3_column_text(s_, col);
  if (!p) return {};
  return std::string_view(reinterpret_cast<const char*>(p),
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
  // sqlite3_changes64 counts the rows of the most recent insert, update or delete on this handle.
  return static_cast<int64_t>(sqlite3_changes64(db_));
}

Result<std::unique_ptr<Conn>> Conn::Open(const std::string& path, WriteLog* writes) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(
      path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    Error err = errorOf(db);
    // The handle can exist even when opening fails, so it is closed here too.
    sqlite3_close_v2(db);
    return Fail(err);
  }
  // Owned from here on: the destructor closes it on every path below.
  std::unique_ptr<Conn> conn(new Conn(db, writes));
  sqlite3_extended_result_codes(db, 1);
  sqlite3_create_function_v2(db, "sha256_hex", 1,
                             SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr,
                             &sha256Hex, nullptr, nullptr, nullptr);
  // Both handlers receive the Conn pointer. The Conn owns and closes the handle, so the pointer
  // outlives every callback.
  sqlite3_busy_handler(db, &Conn::busyHandler, conn.get());
  // SQLite calls this about every 1000 virtual-machine steps, and a nonzero return interrupts the
  // statement.
  sqlite3_progress_handler(db, 1000, &Conn::progressHandler, conn.get());
  auto set = conn->Exec("PRAGMA foreign_keys = ON; PRAGMA journal_mode = WAL;");
  // Returning here destroys conn, which closes the handle.
  if (!set) return Fail(set.error());
  return conn;
}

// Waits like the busy time-out (short naps, kBusyTimeoutMs in all), but never past the deadline.
int Conn::busyHandler(void* self, int count) {
  auto* c = static_cast<Conn*>(self);
  const auto now = std::chrono::steady_clock::now();
  // A count of 0 starts a new wait. The limit is the earlier of start plus 5000 ms and the
  // deadline. The first ten naps last 1 ms, later ones 10 ms, each capped to the time left. With a
  // deadline 3 ms away, the wait stops after about 3 ms and the statement gets SQLITE_BUSY.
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
  // Cached statements are finalized before the close so the handle can close at once.
  for (auto& [sql, s] : stmts_) sqlite3_finalize(s);
  sqlite3_close_v2(db_);
}

Result<Stmt> Conn::Prepare(std::string_view sql) {
  // The transparent hash looks up the view without building a string.
  auto it = stmts_.find(sql);
  if (it != stmts_.end()) return Stmt(it->second, db_, writes_);
  sqlite3_stmt* s = nullptr;
  // Only the first statement is compiled, and any text after it is ignored.
  int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()),
                              SQLITE_PREPARE_PERSISTENT, &s, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(s);
    return Fail(lastError());
  }
  // SQL with only whitespace or comments prepares successfully but yields no statement.
  if (!s) return Fail(Error::New("empty statement"));
  // The cache key is the exact text, so SQL that differs only in spacing is compiled again.
  stmts_.emplace(std::string(sql), s);
  return Stmt(s, db_, writes_);
}

Result<void> Conn::Exec(std::string_view sql) {
  // The copy provides the NUL terminator sqlite3_exec needs.
  std::string text(sql);
  char* msg = nullptr;
  int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &msg);
  if (rc != SQLITE_OK) {
    Error err = Error::New(msg ? msg : sqlite3_errstr(rc));
    sqlite3_free(msg);
    if (writes_ != nullptr && refusesWrites(rc)) writes_->Refused(err);
    return Fail(err);
  }
  // Only the exact text "COMMIT" counts as a landing. Other writes run through Exec are not noted.
  if (writes_ != nullptr && text == "COMMIT") writes_->Landed();
  return {};
}

bool Conn::AutoCommit() const { return sqlite3_get_autocommit(db_) != 0; }

Error Conn::lastError() const { return errorOf(db_); }

}  // namespace tessary::services::db
