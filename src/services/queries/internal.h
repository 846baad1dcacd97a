// Shared by the query units only.
#pragma once

#include <string_view>
#include <utility>

#include "core/context.h"
#include "services/db/pool.h"
#include "services/queries/queries.h"

namespace tessary::services::queries::internal {

// Runs `f` on the cached statement `sql` of a connection lent by `q`. The statement is reset
// before the connection goes back.
template <class F>
auto withStmt(db::Querier& q, const core::Context& ctx, std::string_view sql, F&& f)
    -> decltype(f(std::declval<db::Stmt&>())) {
  auto conn = q.Acquire(ctx);
  if (!conn) return Fail(conn.error());
  auto st = (*conn)->Prepare(sql);
  if (!st) return Fail(st.error());
  return f(*st);
}

// An index_runs row selected as "id, mode, trigger, triggered_by, status, started_at,
// finished_at, added, updated, removed, unchanged, failed, error".
inline IndexRun ScanIndexRun(const db::Stmt& s) {
  return IndexRun{s.Int(0), s.Text(1), s.Text(2), s.OptText(3), s.Text(4), s.Text(5), s.OptText(6),
                  s.Int(7), s.Int(8),  s.Int(9),  s.Int(10),    s.Int(11), s.Text(12)};
}

}  // namespace tessary::services::queries::internal
