#include "services/db/db.h"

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

Result<std::unique_ptr<DB>> Open(const core::Context& ctx, std::string_view data_dir) {
  std::string dir = std::string(data_dir) + "/db";
  auto made = MkdirAll(dir, 0755);
  if (!made) return Fail(Wrap(made.error(), "create db directory"));

  // The pool opens connections lazily; the ping below opens the first one and creates the file.
  auto db = std::make_unique<DB>(dir + "/" + std::string(kDBFileName));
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
