// The connection pool and transactions.
//
// The Pool opens connections on demand (no limit) and keeps idle ones for reuse; Acquire lends
// one to a single user until its Lease is destroyed. A Querier is whatever can lend a connection
// for a statement: the Pool itself (each statement on any idle connection) or a Tx (every
// statement on the transaction's one connection). The query layer is built over a Querier, so
// the same operations run on the pool or inside a transaction.
//
// Pool is safe for concurrent use; a Tx belongs to one thread.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "services/db/conn.h"

namespace tessary::services::db {

class Pool;

// A borrowed connection; gives it back when destroyed.
class Lease {
 public:
  Lease(std::unique_ptr<Conn> owned, Pool* pool);      // from the pool
  explicit Lease(Conn* borrowed) : conn_(borrowed) {}  // a transaction's own connection
  Lease(Lease&& o) noexcept;
  Lease& operator=(Lease&&) = delete;
  Lease(const Lease&) = delete;
  ~Lease();

  Conn* operator->() const { return conn_; }
  Conn& operator*() const { return *conn_; }

 private:
  std::unique_ptr<Conn> owned_;
  Conn* conn_ = nullptr;
  Pool* pool_ = nullptr;
};

class Querier {
 public:
  virtual ~Querier() = default;
  // A connection for the next statement; fails when `ctx` has ended.
  virtual Result<Lease> Acquire(const core::Context& ctx) = 0;
};

class Pool final : public Querier {
 public:
  // Connections are opened on `path` lazily, at the first Acquire.
  explicit Pool(std::string path) : path_(std::move(path)) {}
  ~Pool() override;
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  Result<Lease> Acquire(const core::Context& ctx) override;
  // Opens (or reuses) a connection and checks it answers.
  Result<void> Ping(const core::Context& ctx);
  // Closes every idle connection; connections still lent out are closed when given back.
  void Close();
  const std::string& Path() const { return path_; }
  // The outcome of the latest writes on this pool's connections.
  const WriteLog& Writes() const { return writes_; }

 private:
  friend class Lease;
  void release(std::unique_ptr<Conn> conn);

  const std::string path_;
  WriteLog writes_;
  std::mutex mu_;
  std::vector<std::unique_ptr<Conn>> idle_;
  bool closed_ = false;
};

// One transaction on one connection of the pool. Destroying a Tx that was neither committed nor
// rolled back rolls it back.
class Tx final : public Querier {
 public:
  // Begins a write transaction (BEGIN IMMEDIATE, so it waits for other writers at the start
  // rather than failing half-way).
  static Result<std::unique_ptr<Tx>> Begin(const core::Context& ctx, Pool& pool);
  ~Tx() override;

  Result<Lease> Acquire(const core::Context& ctx) override;
  Result<void> Commit();
  Result<void> Rollback();

 private:
  explicit Tx(Lease lease) : lease_(std::move(lease)) {}
  Lease lease_;
  bool done_ = false;
};

}  // namespace tessary::services::db
