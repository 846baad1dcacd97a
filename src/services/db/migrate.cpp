/*
 * Reads the migration files compiled into the program, works out the database's schema version and
 * brings it up to the newest one. Migrate reads the current version (CurrentVersion), then parses,
 * sorts and checks the embedded files (CollectMigrations through parseMigration), and returns at
 * once when the two versions agree. Otherwise backupDatabase checkpoints the write-ahead log and
 * copies the database into the backups directory before ApplyMigration runs each newer migration
 * in its own transaction. Every step borrows its connection from the shared Pool, and a
 * migration's SQL and its version row are committed together.
 */
#include "services/db/migrate.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>

#include <fmt/format.h>

#include "core/log.h"
#include "core/strings.h"
#include "services/db/embedded_migrations.h"
#include "services/db/files.h"

namespace tessary::services::db {

namespace {

// Each marker counts only at the start of a line (see findLine), and its section begins right
// after the marker text, so the rest of the marker line belongs to that section.
constexpr std::string_view kUpMarker = "-- migrate:up";
constexpr std::string_view kDownMarker = "-- migrate:down";

constexpr std::string_view kCreateVersionTable =
    "CREATE TABLE IF NOT EXISTS schema_migrations (version INTEGER PRIMARY KEY, "
    "applied_at TEXT NOT NULL)";
// COALESCE turns the NULL that MAX gives on an empty table into 0, the version of a fresh
// database.
constexpr std::string_view kSelectVersion =
    "SELECT COALESCE(MAX(version), 0) FROM schema_migrations";
// SQLite takes the applied time itself, in UTC, as text, so the version is the only bound
// parameter.
constexpr std::string_view kRecordVersion =
    "INSERT INTO schema_migrations (version, applied_at) VALUES (?, "
    "strftime('%Y-%m-%dT%H:%M:%SZ', 'now'))";

// The position of `marker` at the start of a line, or npos.
size_t findLine(std::string_view text, std::string_view marker) {
  // A hit that is not at a line start moves the search on by one character, so a marker quoted
  // inside a line is skipped and a later real one is still found; for "x -- migrate:up\n--
  // migrate:up" the second position is returned.
  for (size_t pos = text.find(marker); pos != std::string_view::npos;
       pos = text.find(marker, pos + 1)) {
    if (pos == 0 || text[pos - 1] == '\n') return pos;
  }
  return std::string_view::npos;
}

Result<Migration> parseMigration(std::string_view name, std::string_view text) {
  Migration m;
  m.Name = std::string(name);
  size_t digits = 0;
  while (digits < name.size() && core::IsASCIIDigit(name[digits])) ++digits;
  // The prefix must be 1 to 18 digits followed by '_', and 18 digits always fit in int64_t, so the
  // loop below cannot overflow. "00003_guest_codes.sql" gives digits = 5 and version 3, while
  // "3.sql" and "abc_x.sql" fail.
  if (digits == 0 || digits > 18 || digits >= name.size() || name[digits] != '_') {
    return Fail(core::Errorf("{}: the file name does not start with a version number", name));
  }
  for (size_t i = 0; i < digits; ++i) m.Version = m.Version * 10 + (name[i] - '0');
  size_t up = findLine(text, kUpMarker);
  if (up == std::string_view::npos) {
    return Fail(core::Errorf("{}: no \"{}\" line", name, kUpMarker));
  }
  size_t down = findLine(text, kDownMarker);
  // A down marker before the up marker is refused rather than taken as the end of an up section of
  // negative length.
  if (down != std::string_view::npos && down < up) {
    return Fail(core::Errorf("{}: the down section comes before the up section", name));
  }
  size_t up_begin = up + kUpMarker.size();
  if (down == std::string_view::npos) {
    m.Up = std::string(text.substr(up_begin));
  } else {
    // The up section runs from the end of the up marker to the start of the down marker; without a
    // down marker it runs to the end of the text and Down stays empty.
    m.Up = std::string(text.substr(up_begin, down - up_begin));
    m.Down = std::string(text.substr(down + kDownMarker.size()));
  }
  return m;
}

// Copies the database open in `pool` into a new file at `to` through SQLite itself ("VACUUM
// INTO" reads a consistent snapshot through a pool connection). The live database file is never
// opened with a descriptor of its own: closing such a descriptor would drop every lock this
// process holds on the file, and the next process to close the database would then delete the
// write-ahead log still in use here. The copy is created first, empty, with 0600 (it holds all the
// database holds), which SQLite keeps when it fills an existing empty file.
Result<void> copyDatabase(const core::Context& ctx, Pool& pool, const std::string& to) {
  // O_TRUNC empties any file already at this path, so SQLite is always handed an existing empty
  // file. The descriptor is closed at once because only the file and its mode are wanted from it.
  int fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return Fail(Wrap(core::PathError("open", to, errno), "create backup file"));
  if (::close(fd) != 0)
    return Fail(Wrap(core::PathError("close", to, errno), "create backup file"));
  auto conn = pool.Acquire(ctx);
  if (!conn) return Fail(Wrap(conn.error(), "copy database file"));
  // The target path is bound as a parameter rather than spliced into the SQL text.
  auto st = (*conn)->Prepare("VACUUM INTO ?");
  if (!st) return Fail(Wrap(st.error(), "copy database file"));
  st->BindAll(to);
  auto done = st->Exec();
  if (!done) return Fail(Wrap(done.error(), "copy database file"));
  return {};
}

// "20261004T214526Z" for the current UTC time.
std::string backupStamp() {
  time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  struct tm tm {};
  gmtime_r(&now, &tm);
  return fmt::format("{:04d}{:02d}{:02d}T{:02d}{:02d}{:02d}Z", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

Result<void> backupDatabase(const core::Context& ctx, Pool& pool, const std::string& db_dir,
                            int64_t from_version) {
  {
    // The braces end this lease before copyDatabase acquires one, so the checkpointing connection
    // is back on the idle list and can be reused for the copy.
    auto conn = pool.Acquire(ctx);
    if (!conn) return Fail(Wrap(conn.error(), "checkpoint wal"));
    // TRUNCATE moves the write-ahead log into the main database file and empties the log before
    // the copy is taken.
    auto cp = (*conn)->Exec("PRAGMA wal_checkpoint(TRUNCATE)");
    if (!cp) return Fail(Wrap(cp.error(), "checkpoint wal"));
  }
  std::string dir = db_dir + "/backups";
  auto made = MkdirAll(dir, 0700);
  if (!made) return Fail(Wrap(made.error(), "create backup directory"));
  // from_version names the schema the copy holds: a database at version 2 gives
  // "<stamp>_from-v2.sqlite".
  std::string path = fmt::format("{}/{}_from-v{}.sqlite", dir, backupStamp(), from_version);
  auto copied = copyDatabase(ctx, pool, path);
  if (!copied) return copied;
  core::log::Info("created pre-migration database backup",
                  {{"path", path}, {"from_version", from_version}});
  return {};
}

}  // namespace

Result<std::vector<Migration>> CollectMigrations() {
  std::vector<Migration> out;
  for (const auto& f : embedded::kMigrations) {
    auto m = parseMigration(f.name, f.text);
    if (!m) return Fail(m.error());
    out.push_back(std::move(*m));
  }
  // Sorting makes equal versions adjacent, so one pass over neighbours finds every duplicate.
  std::sort(out.begin(), out.end(),
            [](const Migration& a, const Migration& b) { return a.Version < b.Version; });
  for (size_t i = 1; i < out.size(); ++i) {
    if (out[i].Version == out[i - 1].Version) {
      return Fail(core::Errorf("duplicate version {} in {} and {}", out[i].Version, out[i - 1].Name,
                               out[i].Name));
    }
  }
  return out;
}

Result<int64_t> CurrentVersion(const core::Context& ctx, Pool& pool) {
  auto conn = pool.Acquire(ctx);
  if (!conn) return Fail(conn.error());
  // Creating the table here lets a fresh database read as version 0 instead of failing on a
  // missing table.
  auto made = (*conn)->Exec(kCreateVersionTable);
  if (!made) return Fail(made.error());
  auto st = (*conn)->Prepare(kSelectVersion);
  if (!st) return Fail(st.error());
  return st->One([](const Stmt& s) { return s.Int(0); });
}

Result<void> ApplyMigration(const core::Context& ctx, Pool& pool, const Migration& m) {
  // Every error is wrapped with the migration's file name.
  auto fail = [&](const Error& e) { return Fail(Wrap(e, m.Name)); };
  auto tx = Tx::Begin(ctx, pool);
  if (!tx) return fail(tx.error());
  {
    // This lease borrows the transaction's own connection, and its destructor gives nothing back.
    // On any early return the Tx is destroyed, and its destructor rolls back both the up SQL and
    // the version row.
    auto conn = (*tx)->Acquire(ctx);
    if (!conn) return fail(conn.error());
    auto up = (*conn)->Exec(m.Up);
    if (!up) return fail(up.error());
    auto st = (*conn)->Prepare(kRecordVersion);
    if (!st) return fail(st.error());
    st->BindAll(m.Version);
    auto rec = st->Exec();
    if (!rec) return fail(rec.error());
  }
  auto done = (*tx)->Commit();
  if (!done) return fail(done.error());
  return {};
}

Result<void> Migrate(const core::Context& ctx, Pool& pool, const std::string& db_dir) {
  auto from = CurrentVersion(ctx, pool);
  if (!from) return Fail(Wrap(from.error(), "get current schema version"));
  auto migrations = CollectMigrations();
  if (!migrations) return Fail(Wrap(migrations.error(), "collect migrations"));
  // With no embedded migrations the newest version is 0, so a fresh database needs nothing.
  int64_t newest = migrations->empty() ? 0 : migrations->back().Version;
  // Only equality skips the backup; any other difference goes on to copy the database first.
  if (*from == newest) return {};

  auto backed_up = backupDatabase(ctx, pool, db_dir, *from);
  if (!backed_up) return Fail(Wrap(backed_up.error(), "back up database before migrating"));

  // Migrations at or below the starting version are skipped. Each later one commits on its own, so
  // a failure keeps the ones before it, and the next run starts after the highest recorded
  // version.
  for (const auto& m : *migrations) {
    if (m.Version <= *from) continue;
    auto applied = ApplyMigration(ctx, pool, m);
    if (!applied) return Fail(Wrap(applied.error(), "apply migrations"));
  }

  // The final version is read back from the table rather than taken from the last migration
  // applied.
  auto to = CurrentVersion(ctx, pool);
  if (!to) return Fail(Wrap(to.error(), "get new schema version"));
  core::log::Info("migrated database", {{"from_version", *from}, {"to_version", *to}});
  return {};
}

}  // namespace tessary::services::db
