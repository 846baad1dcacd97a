#include "services/db/db.h"

#include <fcntl.h>
#include <unistd.h>

#include "core/timefmt.h"
#include "services/db/files.h"
#include "services/db/migrate.h"

namespace tessary::services::db {

Result<std::unique_ptr<Tx>> DB::Begin(const core::Context& ctx) { return Tx::Begin(ctx, pool_); }

Result<void> DB::WithTx(const core::Context& ctx,
                        const std::function<Result<void>(queries::Queries&)>& fn) {
  auto tx = Tx::Begin(ctx, pool_);
  if (!tx) return Fail(tx.error());
  queries::Queries q(**tx);
  auto done = fn(q);
  if (!done) return done;  // the transaction rolls back as it goes out of scope
  return (*tx)->Commit();
}

Result<void> DB::CheckWrites(const core::Context& ctx) {
  const auto now = std::chrono::steady_clock::now();
  bool probe = false;
  {
    std::lock_guard lock(probeMu_);
    // While writes fail, probe often enough to see them come back; otherwise only when nothing
    // else has written for a while.
    const bool failing = pool_.Writes().Failure().has_value();
    if (failing ? now - lastProbe_ >= kWriteRetryEvery
                : now - pool_.Writes().LastLanded() >= kWriteProbeEvery &&
                      now - lastProbe_ >= kWriteProbeEvery) {
      lastProbe_ = now;
      probe = true;
    }
  }
  if (probe) {
    const core::Context probeCtx = ctx.WithTimeout(std::chrono::milliseconds(500));
    auto written = WithTx(probeCtx, [&](queries::Queries& q) {
      return q.WriteProbe(probeCtx, core::FormatDBTime(std::chrono::system_clock::now()));
    });
    if (!written) return written;
  }
  if (auto failure = pool_.Writes().Failure()) return Fail(*failure);
  return {};
}

Result<std::unique_ptr<DB>> Open(const core::Context& ctx, std::string_view data_dir) {
  std::string dir = std::string(data_dir) + "/db";
  auto made = MkdirAll(std::string(data_dir), 0700);
  if (made) made = MkdirAll(dir, 0700);
  if (!made) return Fail(Wrap(made.error(), "create db directory"));

  // The pool opens connections lazily; the ping below opens the first one. The file is created
  // here first, private to its owner; SQLite gives its log files the same mode.
  std::string path = dir + "/" + std::string(kDBFileName);
  if (int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600); fd >= 0) {
    ::close(fd);
  }
  auto db = std::make_unique<DB>(path);
  auto ping = db->GetPool().Ping(ctx);
  if (!ping) {
    db->Close();
    return Fail(Wrap(ping.error(), "ping database"));
  }
  auto migrated = Migrate(ctx, db->GetPool(), dir);
  if (!migrated) {
    db->Close();
    return Fail(migrated.error());
  }
  return db;
}

}  // namespace tessary::services::db
