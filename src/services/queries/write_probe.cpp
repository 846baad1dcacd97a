/*
 * Keeps a single write_probe row, id 1, whose written_at each call overwrites, so a successful
 * call shows the database accepted a write.
 */
#include "services/queries/internal.h"
#include "services/queries/queries.h"

namespace tessary::services::queries {

namespace {

using internal::withStmt;

constexpr std::string_view kWriteProbe =
    "INSERT INTO write_probe (id, written_at) VALUES (1, ?) "
    "ON CONFLICT (id) DO UPDATE SET written_at = excluded.written_at";

}  // namespace

Result<void> Queries::WriteProbe(const Context& ctx, std::string_view now) {
  return withStmt(*q_, ctx, kWriteProbe, [&](db::Stmt& s) {
    s.BindAll(now);
    return s.Exec();
  });
}

}  // namespace tessary::services::queries
