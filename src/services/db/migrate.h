// Schema migrations and the backup taken before them.
//
// The migrations are the SQL files of migrations/ compiled into the program, numbered by their
// file prefix ("00003_guest_codes.sql" is version 3). Each file holds an up section after the
// line "-- migrate:up" and a down section after "-- migrate:down"; the program only migrates up.
// The applied versions are recorded in the table schema_migrations of the same database; a fresh
// database is at version 0.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "services/db/pool.h"

namespace tessary::services::db {

struct Migration {
  int64_t Version = 0;
  std::string Name;  // the file name
  std::string Up;
  std::string Down;
};

// The embedded migrations in version order.
Result<std::vector<Migration>> CollectMigrations();

// The highest applied version (0 for a fresh database); creates the bookkeeping table when it is
// missing.
Result<int64_t> CurrentVersion(const core::Context& ctx, Pool& pool);

// Applies the up section of `m` and records its version, in one transaction.
Result<void> ApplyMigration(const core::Context& ctx, Pool& pool, const Migration& m);

// Brings the database up to the newest embedded version. When anything is pending it first
// copies the database through SQLite (never through a descriptor of its own on the live file)
// into `db_dir`/backups (0700; "20261004T214526Z_from-v2.sqlite", 0600) and logs
// "created pre-migration database backup"; after applying it logs "migrated database". Nothing
// is copied, applied or logged when the schema is current.
Result<void> Migrate(const core::Context& ctx, Pool& pool, const std::string& db_dir);

}  // namespace tessary::services::db
