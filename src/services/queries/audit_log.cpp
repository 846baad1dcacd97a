/*
 * Runs the audit_log statements: append one entry, page through entries newest first with optional
 * filters, list the distinct actions and actors for filter choices, and delete entries older than
 * a cut-off. Each method prepares its statement through withStmt, binds parameters in placeholder
 * order and maps columns by index.
 */
#include "services/queries/internal.h"
#include "services/queries/queries.h"

namespace tessary::services::queries {

namespace {

using internal::withStmt;

constexpr std::string_view kInsertAudit =
    "INSERT INTO audit_log (at, actor_id, actor_name, action, object, details, network) "
    "VALUES (?, ?, ?, ?, ?, ?, ?)";
// An empty action or actor id, or a BeforeID of 0, turns that filter off. Paging goes by id:
// passing the smallest id of one page, say 41, as BeforeID returns the next page below 41.
constexpr std::string_view kListAudit =
    "SELECT id, at, actor_id, actor_name, action, object, details, network FROM audit_log "
    "WHERE (?1 = '' OR action = ?1) AND (?2 = '' OR actor_id = ?2) AND (?3 = 0 OR id < ?3) "
    "ORDER BY id DESC LIMIT ?4";
constexpr std::string_view kListAuditActions =
    "SELECT DISTINCT action FROM audit_log ORDER BY action";
// The name of each person's latest entry (SQLite takes the bare column from the row of MAX).
constexpr std::string_view kListAuditActors =
    "SELECT actor_id, actor_name, MAX(id) FROM audit_log GROUP BY actor_id "
    "ORDER BY actor_name, actor_id";
constexpr std::string_view kDeleteAuditBefore = "DELETE FROM audit_log WHERE at < ?";

}  // namespace

Result<void> Queries::InsertAudit(const Context& ctx, const InsertAuditParams& p) {
  return withStmt(*q_, ctx, kInsertAudit, [&](db::Stmt& s) {
    // The argument order must match the seven placeholders of kInsertAudit.
    s.BindAll(p.At, p.ActorID, p.ActorName, p.Action, p.Object, p.Details, p.Network);
    return s.Exec();
  });
}

Result<std::vector<AuditEntry>> Queries::ListAudit(const Context& ctx, const ListAuditParams& p) {
  return withStmt(*q_, ctx, kListAudit, [&](db::Stmt& s) {
    s.BindAll(p.Action, p.ActorID, p.BeforeID, p.Limit);
    return s.Many([](const db::Stmt& r) {
      // The column indexes follow kListAudit's select list; id is the only integer column.
      return AuditEntry{r.Int(0),  r.Text(1), r.Text(2), r.Text(3),
                        r.Text(4), r.Text(5), r.Text(6), r.Text(7)};
    });
  });
}

Result<std::vector<std::string>> Queries::ListAuditActions(const Context& ctx) {
  return withStmt(*q_, ctx, kListAuditActions,
                  [&](db::Stmt& s) { return s.Many([](const db::Stmt& r) { return r.Text(0); }); });
}

Result<std::vector<AuditActor>> Queries::ListAuditActors(const Context& ctx) {
  return withStmt(*q_, ctx, kListAuditActors, [&](db::Stmt& s) {
    // Only the id and name are read; the MAX(id) column only picks which row's name is returned.
    return s.Many([](const db::Stmt& r) { return AuditActor{r.Text(0), r.Text(1)}; });
  });
}

Result<int64_t> Queries::DeleteAuditBefore(const Context& ctx, std::string_view before) {
  return withStmt(*q_, ctx, kDeleteAuditBefore, [&](db::Stmt& s) {
    s.BindAll(before);
    // ExecRows returns how many entries were removed, or 0 when none are older than before.
    return s.ExecRows();
  });
}

}  // namespace tessary::services::queries
