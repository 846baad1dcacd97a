// The database handle: the opened, migrated SQLite database in the data directory.
//
//   auto db = db::Open(ctx, "/var/lib/tessary");      // <data>/db/tessary.sqlite, migrated
//   auto user = (*db)->Q().GetUser(ctx, "alice");     // one statement on the pool
//   (*db)->WithTx(ctx, [&](queries::Queries& q) -> Result<void> { ... });  // atomic
//
// Every connection has foreign keys on, the write-ahead log and a busy time-out of a few
// seconds, so concurrent writers wait for each other instead of failing. A DB is safe for
// concurrent use; it must outlive everything that uses it.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/context.h"
#include "core/error.h"
#include "services/db/pool.h"
#include "services/queries/queries.h"

namespace tessary::services::db {

// The database file's name inside the "db" directory of the data directory.
inline constexpr std::string_view kDBFileName = "tessary.sqlite";

class DB {
 public:
  // A handle over the database file at `path`; connections open lazily. Open is the way in.
  explicit DB(std::string path) : pool_(std::move(path)), q_(pool_) {}
  DB(const DB&) = delete;
  DB& operator=(const DB&) = delete;

  // The query layer on the pool.
  queries::Queries& Q() { return q_; }
  Pool& GetPool() { return pool_; }
  const std::string& Path() const { return pool_.Path(); }

  // Begins a write transaction; build queries::Queries over it to run statements inside it.
  Result<std::unique_ptr<Tx>> Begin(const core::Context& ctx);
  // Runs `fn` in a transaction: commits when it succeeds, rolls back when it fails (its error
  // is returned unchanged; a failed BEGIN or COMMIT is returned as the database reports it).
  Result<void> WithTx(const core::Context& ctx,
                      const std::function<Result<void>(queries::Queries&)>& fn);

  // Whether the database takes writes: the latest refused write when none has landed since
  // (disk full, an I/O error, a lock another process held too long). When nothing has been
  // written for kWriteProbeEvery, it first makes one small write of its own to find out (at most
  // one per kWriteProbeEvery, within half a second), so that an idle server notices too; while
  // writes fail, it probes at most every kWriteRetryEvery to see them recover.
  Result<void> CheckWrites(const core::Context& ctx);
  static constexpr std::chrono::seconds kWriteProbeEvery{30};
  static constexpr std::chrono::seconds kWriteRetryEvery{5};

  // Closes the idle connections; the handle is unusable afterwards.
  void Close() { pool_.Close(); }

 private:
  Pool pool_;
  queries::Queries q_;
  std::mutex probeMu_;
  std::chrono::steady_clock::time_point lastProbe_{};
};

// Opens the database of the data directory: creates "<data_dir>" and "<data_dir>/db" (0700) and
// the database file (0600) when missing, opens
// and pings "tessary.sqlite" in it, backs it up and migrates it when its schema is behind.
// Errors: "create db directory: ...", "ping database: ...", "get current schema version: ...",
// "collect migrations: ...", "back up database before migrating: ...", "apply migrations: ...",
// "get new schema version: ...". On failure nothing stays open.
Result<std::unique_ptr<DB>> Open(const core::Context& ctx, std::string_view data_dir);

}  // namespace tessary::services::db
