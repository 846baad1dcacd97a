/*
 * Hands out SQLite connections from a mutex-guarded idle list, opens new ones when the list is
 * empty, and runs transactions on one held connection. A Lease owns a pooled connection and gives
 * it to Pool::release when destroyed. A Tx keeps one such Lease for its lifetime and lends
 * non-owning Leases over it, so every statement of the transaction runs on the same connection and
 * only the Tx's own Lease returns to the pool.
 */
#include "services/db/pool.h"

namespace tessary::services::db {

// conn_ is set from owned_.get(), which works because owned_ is declared, and so initialised,
// first.
Lease::Lease(std::unique_ptr<Conn> owned, Pool* pool)
    : owned_(std::move(owned)), conn_(owned_.get()), pool_(pool) {}

Lease::Lease(Lease&& o) noexcept
    : owned_(std::move(o.owned_)),
      conn_(std::exchange(o.conn_, nullptr)),
      pool_(std::exchange(o.pool_, nullptr)) {}

// Only a Lease holding both a pool and an owned connection gives the connection back; a borrowed
// or moved-from Lease does nothing. The deadline is cleared so it does not outlive its borrower.
Lease::~Lease() {
  if (pool_ && owned_) {
    owned_->SetDeadline(std::nullopt);
    pool_->release(std::move(owned_));
  }
}

Pool::~Pool() { Close(); }

Result<Lease> Pool::Acquire(const core::Context& ctx) {
  if (auto err = ctx.Err()) return Fail(*err);
  {
    std::lock_guard lock(mu_);
    if (closed_) return Fail(Error::New("sql: database is closed"));
    if (!idle_.empty()) {
      auto conn = std::move(idle_.back());
      idle_.pop_back();
      conn->SetDeadline(ctx.Deadline());
      return Lease(std::move(conn), this);
    }
  }
  // The mutex is released before opening, so a slow open does not hold up other callers; every
  // connection shares the pool's WriteLog.
  auto conn = Conn::Open(path_, &writes_);
  if (!conn) return Fail(conn.error());
  (*conn)->SetDeadline(ctx.Deadline());
  return Lease(std::move(*conn), this);
}

void Pool::release(std::unique_ptr<Conn> conn) {
  // A connection left inside a transaction (a failed COMMIT or ROLLBACK) is not reused.
  if (!conn->AutoCommit()) return;
  std::lock_guard lock(mu_);
  // After Close the connection is dropped here instead of being kept.
  if (closed_) return;
  idle_.push_back(std::move(conn));
}

Result<void> Pool::Ping(const core::Context& ctx) {
  auto lease = Acquire(ctx);
  if (!lease) return Fail(lease.error());
  auto st = (*lease)->Prepare("SELECT 1");
  if (!st) return Fail(st.error());
  return st->Exec();
}

void Pool::Close() {
  std::vector<std::unique_ptr<Conn>> idle;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    // The idle connections are destroyed along with the local vector, after the lock is released.
    idle.swap(idle_);
  }
}

Result<std::unique_ptr<Tx>> Tx::Begin(const core::Context& ctx, Pool& pool) {
  auto lease = pool.Acquire(ctx);
  if (!lease) return Fail(lease.error());
  // If BEGIN fails, the lease is destroyed on return and its connection goes to Pool::release.
  auto begin = (*lease)->Exec("BEGIN IMMEDIATE");
  if (!begin) return Fail(begin.error());
  return std::unique_ptr<Tx>(new Tx(std::move(*lease)));
}

Tx::~Tx() {
  if (!done_) (void)Rollback();
}

Result<Lease> Tx::Acquire(const core::Context& ctx) {
  if (auto err = ctx.Err()) return Fail(*err);
  if (done_) return Fail(Error::New("sql: transaction has already been committed or rolled back"));
  lease_->SetDeadline(ctx.Deadline());
  // This Lease does not own the connection, so destroying it leaves the connection with the Tx.
  return Lease(&*lease_);
}

Result<void> Tx::Commit() {
  lease_->SetDeadline(std::nullopt);  // once asked for, the end of a transaction completes
  if (done_) return Fail(Error::New("sql: transaction has already been committed or rolled back"));
  auto r = lease_->Exec("COMMIT");
  if (!r) {
    // The transaction stays open after a failed COMMIT (SQLITE_BUSY); end it here.
    if (!lease_->AutoCommit()) (void)lease_->Exec("ROLLBACK");
    done_ = true;
    return Fail(r.error());
  }
  done_ = true;
  return {};
}

Result<void> Tx::Rollback() {
  lease_->SetDeadline(std::nullopt);  // once asked for, the end of a transaction completes
  if (done_) return Fail(Error::New("sql: transaction has already been committed or rolled back"));
  // done_ is set before ROLLBACK runs, so the destructor does not retry even a failed rollback.
  done_ = true;
  if (lease_->AutoCommit()) return {};  // SQLite already rolled it back after an error
  return lease_->Exec("ROLLBACK");
}

}  // namespace tessary::services::db
