// Shared by the query units only.
#pragma once

#include <string_view>
#include <utility>

#include "core/context.h"
#include "services/db/pool.h"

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

}  // namespace tessary::services::queries::internal
