/*
 * Runs the index_runs statements that follow a run through its life: create a row as running,
 * finish it with its status and counts, mark runs still running as failed, and list recent or
 * running runs. Each statement reads the same thirteen columns in the same order, so
 * internal::ScanIndexRun scans every result.
 */
#include "services/queries/internal.h"
#include "services/queries/queries.h"

namespace tessary::services::queries {

namespace {

using internal::withStmt;

// trigger is quoted because it is an SQL keyword. Status starts as the literal 'running', and
// RETURNING hands back the full row with its new id.
constexpr std::string_view kCreateIndexRun =
    "INSERT INTO index_runs (mode, \"trigger\", triggered_by, status, started_at) "
    "VALUES (?, ?, ?, 'running', ?) "
    "RETURNING id, mode, \"trigger\", triggered_by, status, started_at, finished_at, added, "
    "updated, removed, unchanged, failed, error";
constexpr std::string_view kFinishIndexRun =
    "UPDATE index_runs SET status = ?, finished_at = ?, added = ?, updated = ?, removed = ?, "
    "unchanged = ?, failed = ?, error = ? WHERE id = ?";
// Every row still running gets this message and the given finish time; runs that already finished
// are left alone.
constexpr std::string_view kFailInterruptedIndexRuns =
    "UPDATE index_runs SET status = 'failed', finished_at = ?, error = 'interrupted by shutdown' "
    "WHERE status = 'running'";
constexpr std::string_view kListIndexRuns =
    "SELECT id, mode, \"trigger\", triggered_by, status, started_at, finished_at, added, updated, "
    "removed, unchanged, failed, error FROM index_runs ORDER BY id DESC LIMIT ?";

constexpr std::string_view kListRunningIndexRuns =
    "SELECT id, mode, \"trigger\", triggered_by, status, started_at, finished_at, added, updated, "
    "removed, unchanged, failed, error FROM index_runs WHERE status = 'running' ORDER BY id";

}  // namespace

Result<IndexRun> Queries::CreateIndexRun(const Context& ctx, const CreateIndexRunParams& p) {
  return withStmt(*q_, ctx, kCreateIndexRun, [&](db::Stmt& s) {
    // Four values fill the four placeholders; status is not bound because the statement sets it.
    s.BindAll(p.Mode, p.Trigger, p.TriggeredBy, p.StartedAt);
    return s.One(internal::ScanIndexRun);
  });
}

Result<void> Queries::FinishIndexRun(const Context& ctx, const FinishIndexRunParams& p) {
  return withStmt(*q_, ctx, kFinishIndexRun, [&](db::Stmt& s) {
    s.BindAll(p.Status, p.FinishedAt, p.Added, p.Updated, p.Removed, p.Unchanged, p.Failed, p.Error,
              p.ID);
    return s.Exec();
  });
}

Result<void> Queries::FailInterruptedIndexRuns(const Context& ctx, std::string_view finished_at) {
  return withStmt(*q_, ctx, kFailInterruptedIndexRuns, [&](db::Stmt& s) {
    s.BindAll(finished_at);
    return s.Exec();
  });
}

Result<std::vector<IndexRun>> Queries::ListIndexRuns(const Context& ctx, int64_t limit) {
  return withStmt(*q_, ctx, kListIndexRuns, [&](db::Stmt& s) {
    s.BindAll(limit);
    // Returns the newest runs first, at most limit rows.
    return s.Many(internal::ScanIndexRun);
  });
}

Result<std::vector<IndexRun>> Queries::ListRunningIndexRuns(const Context& ctx) {
  // Returns the oldest runs first, with no limit.
  return withStmt(*q_, ctx, kListRunningIndexRuns,
                  [&](db::Stmt& s) { return s.Many(internal::ScanIndexRun); });
}

}  // namespace tessary::services::queries
