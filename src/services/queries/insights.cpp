/*
 * Runs the statements behind the index and search reports: the problems a run recorded, broken
 * links grouped by page or target, stepping between runs, the editable synonym groups, and the
 * search log with its per-day totals. Each method wraps one statement in withStmt, or two in
 * sequence, binding values in placeholder order. Shared scanners read problem rows and link counts
 * by column index, and optionalID turns an aggregate over no rows into an empty optional.
 */
#include "services/queries/insights.h"

#include "services/queries/internal.h"

namespace tessary::services::queries {

namespace {

using internal::withStmt;

constexpr std::string_view kInsertIndexProblem =
    "INSERT INTO index_problems (run_id, severity, step, path, message, doc_key, product, "
    "version, link_text, target, resolved) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
// Link problems are left out here and listed by kListBrokenLinks, while asset problems appear in
// both lists. Rows are ordered by the severity text, then by id.
constexpr std::string_view kListIndexProblems =
    "SELECT id, run_id, severity, step, path, message, doc_key, product, version, link_text, "
    "target, resolved FROM index_problems WHERE run_id = ? AND step <> 'link' "
    "ORDER BY severity, id LIMIT ? OFFSET ?";
// Each comparison yields 1 or 0, so SUM counts matching rows. COALESCE gives 0 when the run has no
// such rows, where SUM alone would give NULL.
constexpr std::string_view kCountIndexProblems =
    "SELECT COALESCE(SUM(severity = 'error'), 0), COALESCE(SUM(severity = 'warning'), 0) "
    "FROM index_problems WHERE run_id = ? AND step <> 'link'";
// Every step counts here, links included; only rows tied to a document key are kept.
constexpr std::string_view kListPageNotes =
    "SELECT id, run_id, severity, step, path, message, doc_key, product, version, link_text, "
    "target, resolved FROM index_problems WHERE run_id = ? AND doc_key <> '' ORDER BY id";
constexpr std::string_view kListBrokenLinks =
    "SELECT id, run_id, severity, step, path, message, doc_key, product, version, link_text, "
    "target, resolved FROM index_problems WHERE run_id = ? AND step IN ('link', 'asset') "
    "ORDER BY product, version, doc_key, id LIMIT ? OFFSET ?";
constexpr std::string_view kCountBrokenLinks =
    "SELECT COUNT(*) FROM index_problems WHERE run_id = ? AND step IN ('link', 'asset')";
// Counts broken links per page, largest count first; ties sort by product, version and key.
constexpr std::string_view kBrokenLinksByPage =
    "SELECT product, version, doc_key, COUNT(*) AS n FROM index_problems "
    "WHERE run_id = ? AND step IN ('link', 'asset') GROUP BY product, version, doc_key "
    "ORDER BY n DESC, product, version, doc_key";
constexpr std::string_view kBrokenLinksByTarget =
    "SELECT product, version, resolved, COUNT(*) AS n FROM index_problems "
    "WHERE run_id = ? AND step IN ('link', 'asset') GROUP BY product, version, resolved "
    "ORDER BY n DESC, product, version, resolved";

constexpr std::string_view kGetIndexRun =
    "SELECT id, mode, \"trigger\", triggered_by, status, started_at, finished_at, added, updated, "
    "removed, unchanged, failed, error FROM index_runs WHERE id = ?";
// MAX and MIN always return one row, which is NULL when nothing matches, so these reach optionalID
// rather than ErrNoRows.
constexpr std::string_view kRunBefore = "SELECT MAX(id) FROM index_runs WHERE id < ?";
constexpr std::string_view kRunAfter = "SELECT MIN(id) FROM index_runs WHERE id > ?";
constexpr std::string_view kNewestFinishedRun =
    "SELECT MAX(id) FROM index_runs WHERE status <> 'running'";
// Unlike the MAX queries, this one can return no row at all, and LastCleanRunFinish handles that
// case.
constexpr std::string_view kLastCleanRunFinish =
    "SELECT finished_at FROM index_runs WHERE status = 'succeeded' AND failed = 0 "
    "ORDER BY id DESC LIMIT 1";
constexpr std::string_view kFinishedRunIDs =
    "SELECT id FROM index_runs WHERE status <> 'running' ORDER BY id DESC LIMIT ? OFFSET ?";
constexpr std::string_view kRunExists = "SELECT COUNT(*) FROM index_runs WHERE id = ?";

constexpr std::string_view kListSynonymGroups =
    "SELECT id, words, created_at, updated_at FROM synonym_groups ORDER BY id";
constexpr std::string_view kCreateSynonymGroup =
    "INSERT INTO synonym_groups (words, created_at, updated_at) VALUES (?, ?, ?) "
    "RETURNING id, words, created_at, updated_at";
constexpr std::string_view kUpdateSynonymGroup =
    "UPDATE synonym_groups SET words = ?, updated_at = ? WHERE id = ?";
constexpr std::string_view kDeleteSynonymGroup = "DELETE FROM synonym_groups WHERE id = ?";

constexpr std::string_view kInsertSearch =
    "INSERT INTO search_log (ref, searched_at, day, surface, query, product, version, book, "
    "hits, fuzzy, suggested) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
constexpr std::string_view kUpsertSearchDay =
    "INSERT INTO search_daily (day, query, searches, zero_hits, fuzzy, suggested) "
    "VALUES (?, ?, 1, ?, ?, ?) ON CONFLICT (day, query) DO UPDATE SET "
    "searches = searches + 1, zero_hits = zero_hits + excluded.zero_hits, "
    "fuzzy = fuzzy + excluded.fuzzy, suggested = suggested + excluded.suggested";
// Only the newest search_log row with this day and query is raised, and RETURNING gives its new
// opened count.
constexpr std::string_view kMarkOpened =
    "UPDATE search_log SET opened = opened + 1 WHERE id = (SELECT MAX(id) FROM search_log "
    "WHERE day = ? AND query = ?) RETURNING day, query, opened";
constexpr std::string_view kMarkDayOpened =
    "UPDATE search_daily SET opened = opened + 1 WHERE day = ? AND query = ?";
constexpr std::string_view kEachSearchDay =
    "SELECT day, query, searches, zero_hits, opened FROM search_daily "
    "WHERE day BETWEEN ? AND ? ORDER BY day, query";
constexpr std::string_view kDeleteSearchesBefore = "DELETE FROM search_log WHERE searched_at < ?";
constexpr std::string_view kDeleteSearchDaysBefore = "DELETE FROM search_daily WHERE day < ?";

// The column indexes follow the twelve-column select list shared by the three problem queries.
IndexProblemRow scanProblem(const db::Stmt& s) {
  return IndexProblemRow{s.Int(0),  s.Int(1),  s.Text(2), s.Text(3), s.Text(4),  s.Text(5),
                         s.Text(6), s.Text(7), s.Text(8), s.Text(9), s.Text(10), s.Text(11)};
}

// The third column is doc_key or resolved, depending on which grouping query ran.
LinkCount scanLinkCount(const db::Stmt& s) {
  return LinkCount{s.Text(0), s.Text(1), s.Text(2), s.Int(3)};
}

// Reads column 0 as nullable, so a NULL from MAX or MIN becomes std::nullopt. For example,
// RunBefore(1) with no lower id gives nullopt.
Result<std::optional<int64_t>> optionalID(db::Stmt& s) {
  return s.One([](const db::Stmt& r) { return r.OptInt(0); });
}

}  // namespace

Result<void> Insights::InsertIndexProblem(const Context& ctx, const IndexProblemRow& p) {
  return withStmt(*q_, ctx, kInsertIndexProblem, [&](db::Stmt& s) {
    s.BindAll(p.RunID, p.Severity, p.Step, p.Path, p.Message, p.DocKey, p.Product, p.Version,
              p.LinkText, p.Target, p.Resolved);
    return s.Exec();
  });
}

Result<std::vector<IndexProblemRow>> Insights::ListIndexProblems(const Context& ctx, int64_t run_id,
                                                                 int64_t limit, int64_t offset) {
  return withStmt(*q_, ctx, kListIndexProblems, [&](db::Stmt& s) {
    s.BindAll(run_id, limit, offset);
    // Pages by limit and offset: limit 50 with offset 50 returns the second page.
    return s.Many(scanProblem);
  });
}

Result<ProblemCounts> Insights::CountIndexProblems(const Context& ctx, int64_t run_id) {
  return withStmt(*q_, ctx, kCountIndexProblems, [&](db::Stmt& s) {
    s.BindAll(run_id);
    return s.One([](const db::Stmt& r) { return ProblemCounts{r.Int(0), r.Int(1)}; });
  });
}

Result<std::vector<IndexProblemRow>> Insights::ListPageNotes(const Context& ctx, int64_t run_id) {
  return withStmt(*q_, ctx, kListPageNotes, [&](db::Stmt& s) {
    s.BindAll(run_id);
    return s.Many(scanProblem);
  });
}

Result<std::vector<IndexProblemRow>> Insights::ListBrokenLinks(const Context& ctx, int64_t run_id,
                                                               int64_t limit, int64_t offset) {
  return withStmt(*q_, ctx, kListBrokenLinks, [&](db::Stmt& s) {
    s.BindAll(run_id, limit, offset);
    return s.Many(scanProblem);
  });
}

Result<int64_t> Insights::CountBrokenLinks(const Context& ctx, int64_t run_id) {
  return withStmt(*q_, ctx, kCountBrokenLinks, [&](db::Stmt& s) {
    s.BindAll(run_id);
    return s.One([](const db::Stmt& r) { return r.Int(0); });
  });
}

Result<std::vector<LinkCount>> Insights::BrokenLinksByPage(const Context& ctx, int64_t run_id) {
  return withStmt(*q_, ctx, kBrokenLinksByPage, [&](db::Stmt& s) {
    s.BindAll(run_id);
    return s.Many(scanLinkCount);
  });
}

Result<std::vector<LinkCount>> Insights::BrokenLinksByTarget(const Context& ctx, int64_t run_id) {
  return withStmt(*q_, ctx, kBrokenLinksByTarget, [&](db::Stmt& s) {
    s.BindAll(run_id);
    return s.Many(scanLinkCount);
  });
}

Result<IndexRun> Insights::GetIndexRun(const Context& ctx, int64_t id) {
  return withStmt(*q_, ctx, kGetIndexRun, [&](db::Stmt& s) {
    s.BindAll(id);
    return s.One(internal::ScanIndexRun);
  });
}

Result<std::optional<int64_t>> Insights::RunBefore(const Context& ctx, int64_t run_id) {
  return withStmt(*q_, ctx, kRunBefore, [&](db::Stmt& s) {
    s.BindAll(run_id);
    return optionalID(s);
  });
}

Result<std::optional<int64_t>> Insights::RunAfter(const Context& ctx, int64_t run_id) {
  return withStmt(*q_, ctx, kRunAfter, [&](db::Stmt& s) {
    s.BindAll(run_id);
    return optionalID(s);
  });
}

Result<std::optional<int64_t>> Insights::NewestFinishedRun(const Context& ctx) {
  return withStmt(*q_, ctx, kNewestFinishedRun, [&](db::Stmt& s) { return optionalID(s); });
}

Result<std::optional<std::string>> Insights::LastCleanRunFinish(const Context& ctx) {
  return withStmt(*q_, ctx, kLastCleanRunFinish,
                  [&](db::Stmt& s) -> Result<std::optional<std::string>> {
                    auto row = s.One([](const db::Stmt& r) { return r.OptText(0); });
                    // With no clean run there is no row, so ErrNoRows becomes an empty optional;
                    // any other error passes through.
                    if (!row && row.error().Is(db::ErrNoRows)) return std::nullopt;
                    return row;
                  });
}

Result<std::vector<int64_t>> Insights::FinishedRunIDs(const Context& ctx, int64_t limit,
                                                      int64_t offset) {
  return withStmt(*q_, ctx, kFinishedRunIDs, [&](db::Stmt& s) {
    s.BindAll(limit, offset);
    return s.Many([](const db::Stmt& r) { return r.Int(0); });
  });
}

Result<bool> Insights::RunExists(const Context& ctx, int64_t run_id) {
  return withStmt(*q_, ctx, kRunExists, [&](db::Stmt& s) {
    s.BindAll(run_id);
    // Any positive count means a run with this id exists.
    return s.One([](const db::Stmt& r) { return r.Int(0) > 0; });
  });
}

Result<std::vector<SynonymGroupRow>> Insights::ListSynonymGroups(const Context& ctx) {
  return withStmt(*q_, ctx, kListSynonymGroups, [&](db::Stmt& s) {
    return s.Many([](const db::Stmt& r) {
      return SynonymGroupRow{r.Int(0), r.Text(1), r.Text(2), r.Text(3)};
    });
  });
}

Result<SynonymGroupRow> Insights::CreateSynonymGroup(const Context& ctx, std::string_view words,
                                                     std::string_view now) {
  return withStmt(*q_, ctx, kCreateSynonymGroup, [&](db::Stmt& s) {
    // now fills both created_at and updated_at.
    s.BindAll(words, now, now);
    return s.One([](const db::Stmt& r) {
      return SynonymGroupRow{r.Int(0), r.Text(1), r.Text(2), r.Text(3)};
    });
  });
}

Result<int64_t> Insights::UpdateSynonymGroup(const Context& ctx, int64_t id, std::string_view words,
                                             std::string_view now) {
  return withStmt(*q_, ctx, kUpdateSynonymGroup, [&](db::Stmt& s) {
    // The binding order follows the placeholders: words, updated_at, then id. A result of 0 rows
    // changed means no such group exists.
    s.BindAll(words, now, id);
    return s.ExecRows();
  });
}

Result<int64_t> Insights::DeleteSynonymGroup(const Context& ctx, int64_t id) {
  return withStmt(*q_, ctx, kDeleteSynonymGroup, [&](db::Stmt& s) {
    s.BindAll(id);
    return s.ExecRows();
  });
}

Result<void> Insights::InsertSearch(const Context& ctx, const InsertSearchParams& p) {
  auto inserted = withStmt(*q_, ctx, kInsertSearch, [&](db::Stmt& s) {
    s.BindAll(p.Ref, p.SearchedAt, p.Day, p.Surface, p.Query, p.Product, p.Version, p.Book, p.Hits,
              static_cast<int64_t>(p.Fuzzy), static_cast<int64_t>(p.Suggested));
    return s.Exec();
  });
  // The daily total is updated only after the log row is written; if the insert fails, the upsert
  // is skipped.
  if (!inserted) return inserted;
  return withStmt(*q_, ctx, kUpsertSearchDay, [&](db::Stmt& s) {
    // The first search of a day and query sets searches to 1, and later ones add 1. zero_hits
    // gains 1 only when Hits is 0, so two searches for "x" in one day, one with no hits, leave
    // searches at 2 and zero_hits at 1.
    s.BindAll(p.Day, p.Query, static_cast<int64_t>(p.Hits == 0), static_cast<int64_t>(p.Fuzzy),
              static_cast<int64_t>(p.Suggested));
    return s.Exec();
  });
}

Result<bool> Insights::MarkOpened(const Context& ctx, std::string_view day,
                                  std::string_view query) {
  struct Marked {
    std::string day;
    std::string query;
    int64_t opened = 0;
  };
  auto marked = withStmt(*q_, ctx, kMarkOpened, [&](db::Stmt& s) {
    s.BindAll(day, query);
    return s.Many([](const db::Stmt& r) { return Marked{r.Text(0), r.Text(1), r.Int(2)}; });
  });
  if (!marked) return Fail(marked.error());
  for (const Marked& m : *marked) {
    // Only the first open of a search (opened now 1) reaches the daily total, so the daily opened
    // counts searches that were opened, not clicks: opening the same search twice adds just 1
    // there.
    if (m.opened != 1) continue;
    auto st = withStmt(*q_, ctx, kMarkDayOpened, [&](db::Stmt& s) {
      s.BindAll(m.day, m.query);
      return s.Exec();
    });
    if (!st) return Fail(st.error());
  }
  // Returns false when no search matched the day and query, since the subquery's NULL updates no
  // row.
  return !marked->empty();
}

Result<void> Insights::EachSearchDay(const Context& ctx, std::string_view from, std::string_view to,
                                     const std::function<void(const SearchDayRow& row)>& fn) {
  return withStmt(*q_, ctx, kEachSearchDay, [&](db::Stmt& s) -> Result<void> {
    s.BindAll(from, to);
    for (;;) {
      auto row = s.Step();
      if (!row) return Fail(row.error());
      if (!*row) return {};
      // fn runs once per row, ordered by day then query, before the next Step. Both bounds are
      // inclusive because of BETWEEN. An empty range never calls fn and still succeeds.
      fn({s.TextView(0), s.TextView(1), s.Int(2), s.Int(3), s.Int(4)});
    }
  });
}

Result<int64_t> Insights::DeleteSearchesBefore(const Context& ctx, std::string_view before,
                                               std::string_view day) {
  auto n = withStmt(*q_, ctx, kDeleteSearchesBefore, [&](db::Stmt& s) {
    s.BindAll(before);
    return s.ExecRows();
  });
  // Returns the number of search_log rows deleted. The daily rows are removed by a separate day
  // cut-off, and their count matters only if that delete fails.
  if (!n) return n;
  auto days = withStmt(*q_, ctx, kDeleteSearchDaysBefore, [&](db::Stmt& s) {
    s.BindAll(day);
    return s.ExecRows();
  });
  if (!days) return Fail(days.error());
  return n;
}

}  // namespace tessary::services::queries
