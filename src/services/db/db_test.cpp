/*
 * Tests for the database handle and the code around it: what Open creates and with which modes,
 * the pre-migration backup and the upgrade of databases that earlier schema versions left, and how
 * each failure of Open leaves files and descriptors. Older databases are built by migrateTo, which
 * applies only the first migrations to an empty pool, and by makeVersion2 and makeVersion5, which
 * then insert rows through positional INSERTs in the column order of that version. Further tests
 * cover the down sections, transactions, statement deadlines, concurrent writers, RestrictTree,
 * session-id hashing and the write health check.
 */
#include "services/db/db.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "core/testing/fake_env.h"
#include "services/db/files.h"
#include "services/db/migrate.h"
#include "services/guests.h"
#include "services/sessions.h"
#include "services/testing/test_fixture.h"
#include "services/tokens.h"
#include "services/users.h"

namespace tessary::services::db {
namespace {

using testing::Ctx;
using testing::LogCapture;
using testing::QueryText;
using testing::TempDir;

// Returns the entry names of `dir`, sorted so that tests can index them in a fixed order; errors
// go into `ec` instead of throwing, so a missing directory yields an empty list.
std::vector<std::string> listDir(const std::string& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
    out.push_back(e.path().filename().string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Masks st_mode with 07777 to drop the file-type bits and keep the permission, setuid, setgid and
// sticky bits; when stat fails, the failure is recorded and the zero-initialised `st` makes the
// result 0.
mode_t permissions(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// The umask can only be read by setting it, so this sets 0 and puts the old value straight back;
// between the two calls the process umask is 0.
mode_t currentUmask() {
  mode_t m = ::umask(0);
  ::umask(m);
  return m;
}

// Applies the migrations up to `version` to the empty database of `pool`, as the release of that
// schema left it.
void migrateTo(Pool& pool, int64_t version) {
  // Expects an empty database (version 0) and applies migrations in the order CollectMigrations
  // lists them, stopping at the first one above `version`; a failed ASSERT here returns only from
  // this helper.
  auto migrations = CollectMigrations();
  ASSERT_TRUE(migrations.has_value());
  ASSERT_EQ(CurrentVersion(Ctx(), pool).value(), 0);
  for (const auto& m : *migrations) {
    if (m.Version > version) break;
    auto applied = ApplyMigration(Ctx(), pool, m);
    ASSERT_TRUE(applied.has_value()) << applied.error().Message();
  }
}

// A database at schema version 2, as an earlier release left it, holding one session.
void makeVersion2(const std::string& data_dir) {
  ASSERT_TRUE(MkdirAll(data_dir + "/db", 0755).has_value());
  Pool pool(data_dir + "/db/tessary.sqlite");
  migrateTo(pool, 2);
  // An ASSERT failure inside migrateTo returns only from migrateTo, so this check stops this
  // helper from inserting rows into a half-built schema.
  if (::testing::Test::HasFatalFailure()) return;
  auto conn = pool.Acquire(Ctx());
  ASSERT_TRUE(conn.has_value());
  // Version-2 rows: the session id is stored as the plain "s1" and the token row has no name or
  // scope columns; the upgrade test expects the id to be rehashed and the token to get default
  // values.
  ASSERT_TRUE(
      (*conn)
          ->Exec(
              "INSERT INTO users VALUES ('u', 'u@x', 'U', '[]', '2026-01-01T00:00:00Z', "
              "'2026-01-01T00:00:00Z'); INSERT INTO sessions VALUES ('s1', 'u', '[]', "
              "'2026-01-01T00:00:00Z', '2099-01-01T00:00:00Z'); INSERT INTO personal_access_tokens "
              "(user_id, token_hash, created_at, expires_at) VALUES ('u', "
              "'" +
              hashToken("t1") +
              "', '2026-01-01T00:00:00Z', "
              "'2099-01-01T00:00:00Z')")
          .has_value());
}

// Even a new, empty database (version 0) is backed up before migrating, so the backup name ends in
// "_from-v0".
TEST(OpenTest, FreshDirectoryIsBackedUpAndMigrated) {
  TempDir tmp;
  std::string data = tmp.path() + "/data";
  LogCapture logs;
  auto db = Open(Ctx(), data);
  ASSERT_TRUE(db.has_value()) << db.error().Message();

  // Private to the owner whatever the umask allows.
  EXPECT_EQ(permissions(data), 0700 & ~currentUmask());
  EXPECT_EQ(permissions(data + "/db"), 0700 & ~currentUmask());
  EXPECT_EQ(permissions(data + "/db/backups"), 0700 & ~currentUmask());
  EXPECT_EQ(permissions(data + "/db/tessary.sqlite"), 0600 & ~currentUmask());
  // The -wal file exists because the connection runs in write-ahead-log mode; it must carry the
  // database file's mode, 0600, as Open relies on.
  EXPECT_EQ(permissions(data + "/db/tessary.sqlite-wal"), 0600 & ~currentUmask());
  auto backups = listDir(data + "/db/backups");
  ASSERT_EQ(backups.size(), 1u);
  // Eight digits, "T", six digits, "Z" (a compact UTC timestamp such as 20260101T000000Z), then
  // the version the copy was taken from.
  EXPECT_TRUE(std::regex_match(backups[0], std::regex(R"(\d{8}T\d{6}Z_from-v0\.sqlite)")))
      << backups[0];
  EXPECT_EQ(permissions(data + "/db/backups/" + backups[0]), 0600 & ~currentUmask());
  EXPECT_EQ(CurrentVersion(Ctx(), (*db)->GetPool()).value(), 10);
  EXPECT_EQ(QueryText(**db, "PRAGMA journal_mode"), "wal");
  EXPECT_EQ(QueryText(**db, "PRAGMA foreign_keys"), "1");

  // Exactly two log lines, the backup first and then the migration, both carrying from_version 0.
  auto lines = logs.Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["msg"], "created pre-migration database backup");
  EXPECT_EQ(lines[0]["path"], data + "/db/backups/" + backups[0]);
  EXPECT_EQ(lines[0]["from_version"], 0);
  EXPECT_EQ(lines[1]["msg"], "migrated database");
  EXPECT_EQ(lines[1]["from_version"], 0);
  EXPECT_EQ(lines[1]["to_version"], 10);

  // A second start finds the schema current: no backup, no log line.
  db->reset();
  logs.Clear();
  auto again = Open(Ctx(), data);
  ASSERT_TRUE(again.has_value()) << again.error().Message();
  // Still exactly one backup: a current schema is neither copied nor migrated, and nothing is
  // logged.
  EXPECT_EQ(listDir(data + "/db/backups").size(), 1u);
  EXPECT_TRUE(logs.Lines().empty());
}

// Upgrades a version-2 database and checks that its session and token stay usable through the
// services after the migration.
TEST(OpenTest, UpgradesVersion2KeepingItsRows) {
  TempDir tmp;
  makeVersion2(tmp.path());
  LogCapture logs;
  auto db = Open(Ctx(), tmp.path());
  ASSERT_TRUE(db.has_value()) << db.error().Message();

  auto backups = listDir(tmp.path() + "/db/backups");
  ASSERT_EQ(backups.size(), 1u);
  EXPECT_TRUE(backups[0].ends_with("_from-v2.sqlite")) << backups[0];
  auto migrated = logs.WithMsg("migrated database");
  ASSERT_EQ(migrated.size(), 1u);
  EXPECT_EQ(migrated[0]["from_version"], 2);
  EXPECT_EQ(migrated[0]["to_version"], 10);
  // The session is kept under the hash of its id, and the id itself still opens it.
  EXPECT_EQ(QueryText(**db, "SELECT id || '/' || IFNULL(guest_code_id, 'null') FROM sessions"),
            hashSessionID("s1") + "/null");
  SessionService sessions(**db);
  auto s1 = sessions.Get(Ctx(), "s1");
  ASSERT_TRUE(s1.has_value()) << s1.error().Message();
  EXPECT_EQ(s1->ID, "s1");
  EXPECT_EQ(s1->UserID, "u");
  // A token minted before names and scopes is named "token", may do everything, and works.
  TokenService tokens(**db);
  auto t1 = tokens.AuthenticateUse(Ctx(), "t1");
  ASSERT_TRUE(t1.has_value()) << t1.error().Message();
  EXPECT_EQ(t1->Scope, "admin");
  EXPECT_EQ(tokens.List(Ctx(), "u").value().at(0).Name, "token");

  // The copy is the version-2 database as it was.
  Pool backup(tmp.path() + "/db/backups/" + backups[0]);
  EXPECT_EQ(CurrentVersion(Ctx(), backup).value(), 2);
}

// A database as the release before scoped guest codes and the audit log left it (version 5),
// holding an account with a session and a token, and a guest code with a guest session.
void makeVersion5(const std::string& data_dir, const std::string& code) {
  ASSERT_TRUE(MkdirAll(data_dir + "/db", 0755).has_value());
  Pool pool(data_dir + "/db/tessary.sqlite");
  migrateTo(pool, 5);
  if (::testing::Test::HasFatalFailure()) return;
  auto conn = pool.Acquire(Ctx());
  ASSERT_TRUE(conn.has_value());
  const std::string sql =
      "INSERT INTO users VALUES ('root', 'r@x', 'Root', '[\"tessary_admin\"]', "
      "'2026-01-01T00:00:00Z', '2026-01-01T00:00:00Z');"
      "INSERT INTO users VALUES ('guest:1', '', 'Acme', '[]', '2026-01-01T00:00:00Z', "
      "'2026-01-01T00:00:00Z');"
      "INSERT INTO sessions VALUES ('" +
      hashSessionID("s-root") +
      "', 'root', "
      "'[\"tessary_admin\"]', '2026-01-01T00:00:00Z', '2099-01-01T00:00:00Z', NULL);"
      "INSERT INTO guest_codes (label, code, code_hash, created_by, created_at) VALUES ('Acme', '" +
      code + "', '" + hashCode(code) +
      "', 'root', '2026-01-01T00:00:00Z');"
      "INSERT INTO sessions VALUES ('" +
      hashSessionID("s-guest") +
      "', 'guest:1', '[]', "
      "'2026-01-01T00:00:00Z', '2099-01-01T00:00:00Z', 1);"
      "INSERT INTO personal_access_tokens (user_id, token_hash, created_at, expires_at, name, "
      "scope) VALUES ('root', '" +
      hashToken("t-read") +
      "', '2026-01-01T00:00:00Z', "
      "'2099-01-01T00:00:00Z', 'CI', 'read');";
  ASSERT_TRUE((*conn)->Exec(sql).has_value());
}

// Nothing that worked before the upgrade stops working: sessions, guest sessions, the code
// itself (now everything, without limit) and tokens with their scope.
TEST(OpenTest, UpgradesVersion5KeepingCodesTokensAndSessions) {
  TempDir tmp;
  const std::string code = "7K3QZ-M9XTB-2HW4R-PDN6C";
  makeVersion5(tmp.path(), code);
  auto db = Open(Ctx(), tmp.path());
  ASSERT_TRUE(db.has_value()) << db.error().Message();
  EXPECT_EQ(CurrentVersion(Ctx(), (*db)->GetPool()).value(), 10);

  SessionService sessions(**db);
  auto root = sessions.Get(Ctx(), "s-root");
  ASSERT_TRUE(root.has_value()) << root.error().Message();
  EXPECT_TRUE(root->Scope.Everything());
  auto guest = sessions.Get(Ctx(), "s-guest");
  ASSERT_TRUE(guest.has_value()) << guest.error().Message();
  EXPECT_EQ(guest->GuestCodeID, 1);
  EXPECT_TRUE(guest->Scope.Everything());

  GuestService guests(**db);
  auto listed = guests.List(Ctx()).value();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_TRUE(listed[0].Scope.Everything());
  EXPECT_FALSE(listed[0].MaxUses.has_value());
  EXPECT_EQ(listed[0].Uses, 0);
  for (int i = 0; i < 3; ++i) {
    auto redeemed = guests.Redeem(Ctx(), code, "192.0.2.0/24");
    ASSERT_TRUE(redeemed.has_value()) << redeemed.error().Message();
  }
  EXPECT_EQ(guests.Get(Ctx(), 1).value().Uses, 3);

  TokenService tokens(**db);
  auto use = tokens.AuthenticateUse(Ctx(), "t-read");
  ASSERT_TRUE(use.has_value()) << use.error().Message();
  EXPECT_EQ(use->Scope, "read");
  EXPECT_EQ(QueryText(**db, "SELECT count(*) FROM audit_log"), "0");
}

// A database of schema version 5 (before the index problems, the synonyms and the search log)
// keeps its rows, and its runs and documents work with the new tables.
TEST(OpenTest, UpgradesVersion5KeepingItsRows) {
  TempDir tmp;
  {
    ASSERT_TRUE(MkdirAll(tmp.path() + "/db", 0755).has_value());
    Pool pool(tmp.path() + "/db/tessary.sqlite");
    migrateTo(pool, 5);
    if (::testing::Test::HasFatalFailure()) return;
    auto conn = pool.Acquire(Ctx());
    ASSERT_TRUE(conn.has_value());
    ASSERT_TRUE((*conn)
                    ->Exec("INSERT INTO users VALUES ('u', 'u@x', 'U', '[]', "
                           "'2026-01-01T00:00:00Z', '2026-01-01T00:00:00Z');"
                           "INSERT INTO documents VALUES ('p/1/a', 'p', '1', 'a', '', 'A', 1, 2, "
                           "'h', '2026-01-01T00:00:00Z');"
                           "INSERT INTO index_runs (mode, \"trigger\", status, started_at, "
                           "finished_at, failed) VALUES ('full', 'startup', 'succeeded', "
                           "'2026-01-01T00:00:00Z', '2026-01-01T00:00:05Z', 2)")
                    .has_value());
  }
  auto db = Open(Ctx(), tmp.path());
  ASSERT_TRUE(db.has_value()) << db.error().Message();
  EXPECT_EQ(CurrentVersion(Ctx(), (*db)->GetPool()).value(), 10);
  // Each table holds one row, so the cross join gives one row: "u" + "p/1/a" + "A" makes
  // "up/1/aA".
  EXPECT_EQ(QueryText(**db, "SELECT id || key || title FROM users, documents"), "up/1/aA");
  // The only run got id 1, so id, status and failed concatenate to "1succeeded2".
  EXPECT_EQ(QueryText(**db, "SELECT id || status || failed FROM index_runs"), "1succeeded2");
  for (const char* table : {"index_problems", "synonym_groups", "search_log", "search_daily"}) {
    EXPECT_EQ(QueryText(**db, std::string("SELECT count(*) FROM ") + table), "0") << table;
  }
  // The new tables take rows that refer to the old ones; a run's problems go with it.
  testing::Exec(**db,
                "INSERT INTO index_problems (run_id, severity, step, path, message) "
                "VALUES (1, 'error', 'read', 'p/1/b', 'not found');"
                "INSERT INTO synonym_groups (words, created_at, updated_at) "
                "VALUES ('[\"k8s\",\"kubernetes\"]', 'a', 'a');"
                "DELETE FROM index_runs");
  EXPECT_EQ(QueryText(**db, "SELECT count(*) FROM index_problems"), "0");
}

// The down sections are never run by the program; they must still undo their up sections, the
// third one keeping only ordinary sessions.
TEST(MigrationsTest, DownSectionsUndoTheUpSections) {
  TempDir tmp;
  auto db = Open(Ctx(), tmp.path());
  ASSERT_TRUE(db.has_value()) << db.error().Message();
  testing::Exec(**db,
                "INSERT INTO users VALUES ('u', 'u@x', 'U', '[]', 'a', 'a');"
                "INSERT INTO guest_codes (label, code, code_hash, created_by, created_at) "
                "VALUES ('l', 'c', 'h', 'u', 'a');"
                "INSERT INTO sessions VALUES ('plain', 'u', '[]', 'a', 'b', NULL);"
                "INSERT INTO sessions VALUES ('guest', 'u', '[]', 'a', 'b', 1);");
  auto migrations = CollectMigrations().value();
  // Ten migrations are expected here, matching the final version 10 asserted by the Open tests.
  ASSERT_EQ(migrations.size(), 10u);
  for (auto it = migrations.rbegin(); it != migrations.rend(); ++it) {
    // Each Down section is wrapped in BEGIN and COMMIT so that it applies as one unit.
    testing::Exec(**db, "BEGIN;" + it->Down + "COMMIT;");
    // Undoing version 4 leaves no sessions; both sessions are inserted again with six columns,
    // since guest_code_id still exists at version 3, so that version 3's down has a plain session
    // and a guest session to sort out.
    if (it->Version == 4) {
      // Hashed ids cannot be turned back: every session ends.
      EXPECT_EQ(QueryText(**db, "SELECT count(*) FROM sessions"), "0");
      testing::Exec(**db,
                    "INSERT INTO sessions VALUES ('plain', 'u', '[]', 'a', 'b', NULL);"
                    "INSERT INTO sessions VALUES ('guest', 'u', '[]', 'a', 'b', 1);");
    }
    // Version 3's down drops the guest_code_id column and keeps only the session with a NULL guest
    // code.
    if (it->Version == 3) {
      EXPECT_EQ(QueryText(**db, "SELECT group_concat(id) FROM sessions"), "plain");
      EXPECT_EQ(QueryText(**db,
                          "SELECT count(*) FROM pragma_table_info('sessions') "
                          "WHERE name = 'guest_code_id'"),
                "0");
    }
  }
  // When every down has run, only the migration bookkeeping table remains; names starting with
  // "sqlite_" are SQLite's own and are left out.
  EXPECT_EQ(QueryText(**db,
                      "SELECT group_concat(name) FROM sqlite_schema "
                      "WHERE name NOT LIKE 'sqlite_%'"),
            "schema_migrations");
}

// Each case prepares a temporary directory and then opens "<tmp>/file" as the data directory; the
// error must begin with the expected text, no descriptor under the directory may stay open, and an
// existing database file must keep its bytes.
TEST(OpenTest, FailuresLeaveNothingOpenAndTheDatabaseIntact) {
  struct Case {
    std::string name;
    std::function<void(const std::string& data)> prepare;
    std::function<std::string(const std::string& data)> want_prefix;
  };
  std::vector<Case> cases = {
      {"data directory below a file",
       [](const std::string& data) { std::ofstream(data + "/file") << "x"; },
       [](const std::string& data) {
         return "create db directory: mkdir " + data + "/file: not a directory";
       }},
      {"not a database",
       [](const std::string& data) {
         std::filesystem::create_directories(data + "/file/db");
         std::ofstream(data + "/file/db/tessary.sqlite") << std::string(4096, 'x');
       },
       [](const std::string&) { return std::string("ping database: file is not a database"); }},
      {"backup directory cannot be made",
       [](const std::string& data) {
         // A version-2 database needs a backup, and a regular file placed at the backups path
         // keeps the backup directory from being created.
         makeVersion2(data + "/file");
         std::ofstream(data + "/file/db/backups") << "x";
       },
       [](const std::string& data) {
         return "back up database before migrating: create backup directory: mkdir " + data +
                "/file/db/backups: not a directory";
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    c.prepare(tmp.path());
    // Snapshot of the database file's bytes; when no file exists (the first case) it stays empty
    // and the comparison is skipped.
    std::string before;
    std::string db_file = tmp.path() + "/file/db/tessary.sqlite";
    if (std::filesystem::exists(db_file)) {
      std::ifstream in(db_file);
      before.assign(std::istreambuf_iterator<char>(in), {});
    }
    auto db = Open(Ctx(), tmp.path() + "/file");
    ASSERT_FALSE(db.has_value());
    EXPECT_TRUE(db.error().Message().starts_with(c.want_prefix(tmp.path())))
        << db.error().Message();
    // No descriptor under the temporary directory stays open, so Open closed everything it opened
    // before returning the error.
    EXPECT_TRUE(testing::OpenFilesMatching(tmp.path()).empty());
    if (!before.empty()) {
      std::ifstream in(db_file);
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), before);
    }
  }
}

// A backup that cannot be made stops Open before any migration runs: the file stays at version 2,
// and once the blocking file is removed the next Open upgrades it to 10.
TEST(OpenTest, FailedBackupAppliesNothing) {
  TempDir tmp;
  makeVersion2(tmp.path());
  std::ofstream(tmp.path() + "/db/backups") << "x";
  ASSERT_FALSE(Open(Ctx(), tmp.path()).has_value());
  std::filesystem::remove(tmp.path() + "/db/backups");
  Pool pool(tmp.path() + "/db/tessary.sqlite");
  EXPECT_EQ(CurrentVersion(Ctx(), pool).value(), 2);
  // Once the fault is gone the next start upgrades it.
  auto db = Open(Ctx(), tmp.path());
  ASSERT_TRUE(db.has_value()) << db.error().Message();
  EXPECT_EQ(CurrentVersion(Ctx(), (*db)->GetPool()).value(), 10);
}

// Makes a file unwritable while it lives: the immutable attribute binds root too; without the
// right to set it, the mode does.
class ReadOnlyFile {
 public:
  explicit ReadOnlyFile(const std::string& path) : path_(path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    int flags = 0;
    if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
      flags |= FS_IMMUTABLE_FL;
      immutable_ = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    if (fd >= 0) ::close(fd);
    if (!immutable_) ::chmod(path.c_str(), 0444);
  }
  // Clears only the immutable flag, and only when this object set it; a file made read-only
  // through chmod keeps mode 0444.
  ~ReadOnlyFile() {
    if (!immutable_) return;
    int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    int flags = 0;
    if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
      flags &= ~FS_IMMUTABLE_FL;
      ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
    }
    if (fd >= 0) ::close(fd);
  }
  // The immutable flag blocks every writer, while mode 0444 blocks only a process whose effective
  // uid is not 0.
  bool Effective() const { return immutable_ || ::geteuid() != 0; }

 private:
  std::string path_;
  bool immutable_ = false;
};

// Opens a read-only version-2 database: reading it for the backup succeeds, the first write of the
// migration fails, and afterwards the file holds exactly the bytes it held before.
TEST(OpenTest, ReadOnlyDatabaseFileIsRefusedUntouched) {
  TempDir tmp;
  makeVersion2(tmp.path());
  std::string file = tmp.path() + "/db/tessary.sqlite";
  std::string before;
  {
    std::ifstream in(file);
    before.assign(std::istreambuf_iterator<char>(in), {});
  }
  {
    ReadOnlyFile ro(file);
    // Running as root without the right to set the immutable flag, nothing would stop writes, so
    // the test is skipped.
    if (!ro.Effective()) GTEST_SKIP() << "cannot make a file read-only for root here";
    auto db = Open(Ctx(), tmp.path());
    ASSERT_FALSE(db.has_value());
    // The copy is made (reading works); the first write of the migration is refused.
    EXPECT_TRUE(db.error().Message().starts_with("apply migrations: ")) << db.error().Message();
    EXPECT_TRUE(db.error().Message().ends_with("attempt to write a readonly database"))
        << db.error().Message();
    EXPECT_TRUE(testing::OpenFilesMatching(tmp.path()).empty());
  }
  // Compared after `ro` has gone out of scope and the file's flags are restored; the bytes must
  // match the snapshot.
  std::ifstream in(file);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), before);
}

// Covers the three ways a transaction ends: WithTx returning an error, an explicit Commit, and a
// Tx destroyed without Commit.
TEST(TxTest, CommitsOrRollsBackAsAWhole) {
  TempDir tmp;
  auto db = Open(Ctx(), tmp.path());
  ASSERT_TRUE(db.has_value());
  auto upsert = [](queries::Queries& q, const std::string& key) {
    return q.UpsertDocument(Ctx(),
                            {key, "p", "v", key, "", "t", 1, 2, "h", "2026-01-01T00:00:00Z"});
  };
  // WithTx returns the callback's error unchanged and rolls back, so the upsert made inside it
  // leaves 0 documents.
  auto failed = (*db)->WithTx(Ctx(), [&](queries::Queries& q) -> Result<void> {
    EXPECT_TRUE(upsert(q, "p/v/a").has_value());
    return Fail(Error::New("stop"));
  });
  EXPECT_EQ(failed.error().Message(), "stop");
  EXPECT_EQ((*db)->Q().CountDocuments(Ctx()).value(), 0);

  auto tx = (*db)->Begin(Ctx());
  ASSERT_TRUE(tx.has_value());
  queries::Queries q(**tx);
  ASSERT_TRUE(upsert(q, "p/v/a").has_value());
  ASSERT_TRUE(upsert(q, "p/v/b").has_value());
  ASSERT_TRUE((*tx)->Commit().has_value());
  EXPECT_EQ((*db)->Q().CountDocuments(Ctx()).value(), 2);

  // A transaction left without Commit rolls back when it goes away, and its connection is
  // usable again.
  {
    auto dropped = (*db)->Begin(Ctx());
    ASSERT_TRUE(dropped.has_value());
    queries::Queries dq(**dropped);
    ASSERT_TRUE(upsert(dq, "p/v/c").has_value());
  }
  EXPECT_EQ((*db)->Q().CountDocuments(Ctx()).value(), 2);
  auto again = (*db)->Begin(Ctx());
  ASSERT_TRUE(again.has_value());
  queries::Queries aq(**again);
  ASSERT_TRUE(upsert(aq, "p/v/c").has_value());
  ASSERT_TRUE((*again)->Commit().has_value());
  EXPECT_EQ((*db)->Q().CountDocuments(Ctx()).value(), 3);
}

// A borrower's deadline bounds its statements: a statement still running when it passes is
// interrupted (this one would count for minutes), and the connection serves the next borrower.
TEST(DeadlineTest, AStatementPastItsDeadlineIsInterrupted) {
  TempDir tmp;
  Pool pool(tmp.path() + "/x.sqlite");
  {
    auto lease =
        pool.Acquire(core::Context::Background().WithTimeout(std::chrono::milliseconds(50)));
    ASSERT_TRUE(lease.has_value());
    auto st = (*lease)->Prepare(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10000000000) "
        "SELECT count(*) FROM n");
    ASSERT_TRUE(st.has_value());
    auto row = st->Step();
    ASSERT_FALSE(row.has_value());
    EXPECT_EQ(row.error().Message(), "interrupted");
  }
  auto again = pool.Acquire(Ctx());
  ASSERT_TRUE(again.has_value());
  auto st = (*again)->Prepare("SELECT 1");
  ASSERT_TRUE(st.has_value());
  EXPECT_TRUE(st->Exec().has_value());
}

// Eight threads with 40 iterations each upsert a user, create a session and write a document in a
// transaction; busy waiting must keep every call from failing, so 320 sessions and 320 documents
// result.
TEST(ConcurrencyTest, ConcurrentWritersDoNotFail) {
  TempDir tmp;
  auto db = Open(Ctx(), tmp.path());
  ASSERT_TRUE(db.has_value());
  core::testing::FakeEnv clock;
  UserService users(**db);
  SessionService sessions(**db, clock);
  std::atomic<int> failures{0};
  std::string first_error;
  std::mutex mu;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      // `first_error`, guarded by `mu`, keeps the message of whichever failing iteration wrote it
      // last.
      for (int i = 0; i < 40; ++i) {
        std::string id = "user" + std::to_string(t);
        // Starts as a failure so that a failed Upsert counts as a failure without creating a
        // session.
        Result<Session> s = Fail(Error::New("not run"));
        auto u = users.Upsert(Ctx(), id, "e", "n", {"g"});
        if (u) s = sessions.Create(Ctx(), id, {"g"});
        auto tx = (*db)->WithTx(Ctx(), [&](queries::Queries& q) -> Result<void> {
          // The document key is the user id followed by i, and t is a single digit, so keys stay
          // unique: t 2 and i 15 give "user215".
          return q.UpsertDocument(Ctx(), {id + std::to_string(i), "p", "v", "s", "", "t", 1, 2, "h",
                                          "2026-01-01T00:00:00Z"});
        });
        if (!u || !s || !tx) {
          ++failures;
          std::lock_guard lock(mu);
          first_error = !u ? u.error().Message() : !s ? s.error().Message() : tx.error().Message();
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0) << first_error;
  // Sessions are created against the fake clock, so all 8 * 40 of them are still active at its
  // Now.
  EXPECT_EQ((*db)->Q().CountActiveSessions(Ctx(), core::FormatDBTime(clock.Now())).value(), 8 * 40);
  EXPECT_EQ((*db)->Q().CountDocuments(Ctx()).value(), 8 * 40);
}

// A data directory an older version (or a loose umask) left readable by others is made its
// owner's alone; links are left as they are.
TEST(FilesTest, RestrictTreeMakesEverythingPrivate) {
  TempDir tmp;
  const std::string data = tmp.path() + "/data";
  ASSERT_TRUE(MkdirAll(data + "/db/backups", 0755).has_value());
  std::ofstream(data + "/db/tessary.sqlite") << "x";
  std::ofstream(data + "/csrf-secret") << "x";
  std::ofstream(tmp.path() + "/outside") << "x";
  ASSERT_EQ(::chmod(data.c_str(), 0755), 0);
  ASSERT_EQ(::chmod((data + "/db").c_str(), 0775), 0);
  ASSERT_EQ(::chmod((data + "/db/backups").c_str(), 0700), 0);
  ASSERT_EQ(::chmod((data + "/db/tessary.sqlite").c_str(), 0644), 0);
  ASSERT_EQ(::chmod((data + "/csrf-secret").c_str(), 0600), 0);
  ASSERT_EQ(::chmod((tmp.path() + "/outside").c_str(), 0644), 0);
  ASSERT_EQ(::symlink((tmp.path() + "/outside").c_str(), (data + "/link").c_str()), 0);

  auto changed = RestrictTree(data);
  ASSERT_TRUE(changed.has_value()) << changed.error().Message();
  EXPECT_EQ(*changed, 3);
  EXPECT_EQ(permissions(data), 0700u);
  EXPECT_EQ(permissions(data + "/db"), 0700u);
  EXPECT_EQ(permissions(data + "/db/tessary.sqlite"), 0600u);
  EXPECT_EQ(permissions(tmp.path() + "/outside"), 0644u);
  EXPECT_EQ(RestrictTree(data).value(), 0);
  EXPECT_FALSE(RestrictTree(tmp.path() + "/missing").has_value());
}

// Session ids reach neither the database file nor its log: only their hashes are stored.
TEST(OpenTest, SessionIdsAreNotStored) {
  TempDir tmp;
  auto db = Open(Ctx(), tmp.path());
  ASSERT_TRUE(db.has_value()) << db.error().Message();
  ASSERT_TRUE(UserService(**db).Upsert(Ctx(), "u", "", "U", {}).has_value());
  auto s = SessionService(**db).Create(Ctx(), "u", {});
  ASSERT_TRUE(s.has_value());
  for (const char* file : {"/db/tessary.sqlite", "/db/tessary.sqlite-wal"}) {
    std::ifstream in(tmp.path() + file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(bytes.find(s->ID), std::string::npos) << file;
  }
  EXPECT_EQ(QueryText(**db, "SELECT id FROM sessions"), hashSessionID(s->ID));
}

// A write the database refuses (here: another process holds the write lock) is what the health
// check reports until a write lands again; with nothing written for a while the check finds out
// with a probe of its own.
TEST(WriteCheckTest, RefusedWritesAreReportedUntilOneLands) {
  TempDir tmp;
  auto db = Open(Ctx(), tmp.path());
  ASSERT_TRUE(db.has_value()) << db.error().Message();
  // The probe write succeeds, so the check passes, and lastProbe_ is set to now.
  EXPECT_TRUE((*db)->CheckWrites(Ctx()).has_value());  // the first check probes

  // A second pool on the same file starts a write transaction and holds the write lock for it.
  Pool outside((*db)->Path());
  auto holder = Tx::Begin(Ctx(), outside);
  ASSERT_TRUE(holder.has_value());
  // The 50 ms deadline makes the blocked write fail soon instead of waiting out the busy time-out;
  // its error becomes the pool's write failure.
  auto blocked =
      (*db)->Q().UpsertUser(Ctx().WithTimeout(std::chrono::milliseconds(50)),
                            {"u", "", "U", "[]", "2026-01-01T00:00:00Z", "2026-01-01T00:00:00Z"});
  ASSERT_FALSE(blocked.has_value());
  // A failure is recorded and the last probe was less than kWriteRetryEvery (5 s) ago, so no probe
  // runs and the stored error is returned.
  auto check = (*db)->CheckWrites(Ctx());
  ASSERT_FALSE(check.has_value());
  EXPECT_EQ(check.error().Message(), "database is locked");

  ASSERT_TRUE((*holder)->Rollback().has_value());
  // The lock is free now, but again less than 5 s have passed since the last probe, so no probe
  // runs and the stored failure is still returned.
  EXPECT_FALSE((*db)->CheckWrites(Ctx()).has_value());  // nothing has landed yet
  ASSERT_TRUE(
      (*db)->Q().UpsertUser(Ctx(), {"u", "", "U", "[]", "2026-01-01T00:00:00Z", "x"}).has_value());
  // A write has landed, so no failure is stored; it landed within kWriteProbeEvery, so no probe
  // runs and the check passes.
  EXPECT_TRUE((*db)->CheckWrites(Ctx()).has_value());
}

}  // namespace
}  // namespace tessary::services::db
