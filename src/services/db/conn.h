// One SQLite connection and its prepared statements.
//
// A Conn owns a sqlite3 handle opened with foreign keys on, the write-ahead log and a busy
// time-out, and caches every statement it prepares, so a statement is compiled once per
// connection. A Stmt borrows a cached statement: bind the parameters (1-based, in order), step it,
// read the columns; destroying the Stmt resets it and clears its bindings for the next user.
//
// A Conn and its Stmts belong to one thread at a time (the Pool hands a connection to one user).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/error.h"

struct sqlite3;
struct sqlite3_stmt;

namespace tessary::services::db {

// A query of kind "one" that found no row.
inline constexpr core::Sentinel ErrNoRows{"sql: no rows in result set"};

// How long a connection waits for another writer before it gives up with "database is locked".
inline constexpr int kBusyTimeoutMs = 5000;

// What the connections of one database saw of their latest writes, for the health report: a
// write the database refused (disk full, an I/O error, a lock held too long, a read-only file)
// stays the answer until a later write lands. Safe for concurrent use.
class WriteLog {
 public:
  void Landed();
  void Refused(const Error& err);
  // The latest refusal when no write has landed since it.
  std::optional<Error> Failure() const;
  // When a write last landed (the epoch of the steady clock when none has).
  std::chrono::steady_clock::time_point LastLanded() const;

 private:
  mutable std::mutex mu_;
  std::optional<Error> failure_;
  std::chrono::steady_clock::time_point landed_{};
};

class Stmt {
 public:
  Stmt(sqlite3_stmt* s, sqlite3* db, WriteLog* writes = nullptr)
      : s_(s), db_(db), writes_(writes) {}
  Stmt(Stmt&& o) noexcept : s_(std::exchange(o.s_, nullptr)), db_(o.db_), writes_(o.writes_) {}
  Stmt& operator=(Stmt&&) = delete;
  Stmt(const Stmt&) = delete;
  ~Stmt();

  void Bind(int i, std::string_view v);
  void Bind(int i, const char* v) { Bind(i, std::string_view(v)); }
  void Bind(int i, const std::string& v) { Bind(i, std::string_view(v)); }
  void Bind(int i, int64_t v);
  void Bind(int i, std::nullopt_t);
  template <class T>
  void Bind(int i, const std::optional<T>& v) {
    if (v) {
      Bind(i, *v);
    } else {
      Bind(i, std::nullopt);
    }
  }
  // Binds the arguments to parameters 1, 2, ... in order.
  template <class... Args>
  void BindAll(const Args&... args) {
    int i = 0;
    (Bind(++i, args), ...);
  }

  // Advances to the next row: true on a row, false when done.
  Result<bool> Step();

  std::string Text(int col) const;  // "" for NULL
  // The text without a copy, valid until the next Step or the end of the statement.
  std::string_view TextView(int col) const;
  int64_t Int(int col) const;  // 0 for NULL
  bool IsNull(int col) const;
  std::optional<std::string> OptText(int col) const;
  std::optional<int64_t> OptInt(int col) const;

  // Runs a statement without result rows.
  Result<void> Exec();
  // Runs a statement and returns the number of rows it changed.
  Result<int64_t> ExecRows();
  // The first row through `scan` (ErrNoRows without one); runs the statement to its end so that
  // a write with RETURNING is complete when this returns.
  template <class Scan>
  auto One(Scan scan) -> Result<decltype(scan(*this))> {
    auto row = Step();
    if (!row) return Fail(row.error());
    if (!*row) return Fail(ErrNoRows);
    auto v = scan(*this);
    for (;;) {
      auto more = Step();
      if (!more) return Fail(more.error());
      if (!*more) break;
    }
    return v;
  }
  // Every row through `scan`.
  template <class Scan>
  auto Many(Scan scan) -> Result<std::vector<decltype(scan(*this))>> {
    std::vector<decltype(scan(*this))> out;
    for (;;) {
      auto row = Step();
      if (!row) return Fail(row.error());
      if (!*row) break;
      out.push_back(scan(*this));
    }
    return out;
  }

 private:
  sqlite3_stmt* s_;
  sqlite3* db_;
  WriteLog* writes_;
};

class Conn {
  struct StringHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };

 public:
  // Opens (creating when missing, mode 0600) the database file and applies the connection
  // settings. Every connection knows the SQL function sha256_hex(text), the lower-case hex
  // SHA-256 of its argument (NULL for NULL). The outcome of each write is noted in `writes`
  // when given.
  static Result<std::unique_ptr<Conn>> Open(const std::string& path, WriteLog* writes = nullptr);
  ~Conn();
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  // A cached prepared statement for `sql` (one statement).
  Result<Stmt> Prepare(std::string_view sql);
  // Runs one or more statements without parameters or results (not cached).
  Result<void> Exec(std::string_view sql);
  // True outside an explicit transaction.
  bool AutoCommit() const;

  // Once `deadline` has passed, waits for another connection's lock end (the statement fails
  // with "database is locked") and running statements are interrupted ("interrupted"). Without
  // one only the busy time-out bounds the waits. The pool sets the borrower's deadline.
  using Deadline = std::optional<std::chrono::steady_clock::time_point>;
  void SetDeadline(Deadline deadline) { deadline_ = deadline; }

 private:
  Conn(sqlite3* db, WriteLog* writes) : db_(db), writes_(writes) {}
  Error lastError() const;
  static int busyHandler(void* self, int count);
  static int progressHandler(void* self);

  sqlite3* db_;
  WriteLog* writes_;
  Deadline deadline_;
  std::chrono::steady_clock::time_point busySince_;
  std::unordered_map<std::string, sqlite3_stmt*, StringHash, std::equal_to<>> stmts_;
};

}  // namespace tessary::services::db
