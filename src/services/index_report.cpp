/*
 * Serves the administrators' reports on index runs by reading the records the Indexer leaves
 * behind. Each call builds its own queries::Insights on the database pool and runs several
 * separate reads. Problems settles on a run id (0 means the newest finished run), loads the run,
 * clamps the paging, then fetches counts, one page of problems and the ids of the runs before and
 * after it. BrokenLinks always uses the newest finished run, adds per-version totals up from
 * per-page counts, and cuts the "product/version/" prefix off page keys. LastCleanRun turns the
 * stored finish time into a core::Time.
 */
#include "services/index_report.h"

#include <algorithm>
#include <map>
#include <utility>

#include "services/errors.h"
#include "services/queries/insights.h"

namespace tessary::services {

namespace {

constexpr int64_t kMaxLimit = 500;

// Limits below 1 become 1 and above 500 become 500: 0 gives 1, 1000 gives 500.
int64_t clampLimit(int64_t limit) { return std::clamp<int64_t>(limit, 1, kMaxLimit); }

// The id of the run asked for, or the newest finished one for 0; ErrNotFound when none.
Result<int64_t> chooseRun(const core::Context& ctx, queries::Insights& q, int64_t run_id) {
  if (run_id == 0) {
    auto newest = q.NewestFinishedRun(ctx);
    if (!newest) return Fail(Wrap(newest.error(), "find newest index run"));
    // The query worked but found no finished run at all.
    if (!*newest) return Fail(ErrNotFound);
    return **newest;
  }
  // A nonzero id is not checked here; loadRun reports a missing run as ErrNotFound.
  return run_id;
}

Result<IndexRun> loadRun(const core::Context& ctx, queries::Insights& q, int64_t id) {
  auto row = q.GetIndexRun(ctx, id);
  if (!row) {
    // A missing row is the caller's ErrNotFound; any other failure is wrapped and passed on.
    if (row.error().Is(db::ErrNoRows)) return Fail(ErrNotFound);
    return Fail(Wrap(row.error(), "get index run"));
  }
  return RunFromRow(*row);
}

}  // namespace

Result<IndexRunProblems> IndexReport::Problems(const core::Context& ctx, int64_t run_id,
                                               int64_t limit, int64_t offset) {
  queries::Insights q(db_.GetPool());
  auto id = chooseRun(ctx, q, run_id);
  if (!id) return Fail(id.error());
  auto run = loadRun(ctx, q, *id);
  if (!run) return Fail(run.error());
  IndexRunProblems out;
  out.Run = std::move(*run);
  out.Limit = clampLimit(limit);
  // A negative offset reads from the start.
  out.Offset = std::max<int64_t>(0, offset);
  auto counts = q.CountIndexProblems(ctx, *id);
  if (!counts) return Fail(Wrap(counts.error(), "count index problems"));
  // Counts cover the whole run, not just the page listed below.
  out.Errors = counts->Errors;
  out.Warnings = counts->Warnings;
  auto rows = q.ListIndexProblems(ctx, *id, out.Limit, out.Offset);
  if (!rows) return Fail(Wrap(rows.error(), "list index problems"));
  for (auto& r : *rows) {
    out.Problems.push_back(
        {r.ID, std::move(r.Severity), std::move(r.Step), std::move(r.Path), std::move(r.Message)});
  }
  // The earlier and later run ids let a viewer step between runs; either may be empty at the ends.
  auto earlier = q.RunBefore(ctx, *id);
  if (!earlier) return Fail(Wrap(earlier.error(), "find earlier index run"));
  out.Earlier = *earlier;
  auto later = q.RunAfter(ctx, *id);
  if (!later) return Fail(Wrap(later.error(), "find later index run"));
  out.Later = *later;
  return out;
}

Result<std::optional<core::Time>> IndexReport::LastCleanRun(const core::Context& ctx) {
  queries::Insights q(db_.GetPool());
  auto at = q.LastCleanRunFinish(ctx);
  if (!at) return Fail(Wrap(at.error(), "find last clean index run"));
  // An empty value means no run has finished cleanly; that is a success holding nullopt, not an
  // error.
  if (!*at) return std::optional<core::Time>();
  return std::optional<core::Time>(core::ParseDBTime(**at));
}

Result<BrokenLinkReport> IndexReport::BrokenLinks(const core::Context& ctx, int64_t limit,
                                                  int64_t offset) {
  queries::Insights q(db_.GetPool());
  BrokenLinkReport out;
  out.Limit = clampLimit(limit);
  // Limit and offset are set before the run is chosen, so the empty report below still returns
  // them.
  out.Offset = std::max<int64_t>(0, offset);
  auto id = chooseRun(ctx, q, 0);
  if (!id) {
    // With no finished run, the report comes back empty, with Run absent and Total 0, and is not
    // an error.
    if (id.error().Is(ErrNotFound)) return out;
    return Fail(id.error());
  }
  auto run = loadRun(ctx, q, *id);
  if (!run) return Fail(run.error());
  out.Run = std::move(*run);
  auto total = q.CountBrokenLinks(ctx, *id);
  if (!total) return Fail(Wrap(total.error(), "count broken links"));
  out.Total = *total;
  // A page's key is product/version/slug: the slug is what follows the version.
  auto slugOf = [](const queries::LinkCount& c) {
    // Two slashes are skipped besides product and version: for "atlas/1.0/intro/setup", skip is 5
    // + 3 + 2 = 10, leaving "intro/setup"; a name no longer than that is kept whole.
    const size_t skip = c.Product.size() + c.Version.size() + 2;
    return c.Name.size() > skip ? c.Name.substr(skip) : c.Name;
  };
  auto byPage = q.BrokenLinksByPage(ctx, *id);
  if (!byPage) return Fail(Wrap(byPage.error(), "count broken links by page"));
  // The map is ordered by (product, version), so Versions come out in that order, not in the order
  // of ByPage.
  std::map<std::pair<std::string, std::string>, VersionLinkCount> versions;
  for (const auto& c : *byPage) {
    out.ByPage.push_back({c.Product, c.Version, slugOf(c), c.Links});
    VersionLinkCount& v = versions[{c.Product, c.Version}];
    v.Product = c.Product;
    v.Version = c.Version;
    v.Links += c.Links;
    // Each per-page row counts one page with at least one broken link in its version.
    ++v.Pages;
  }
  for (auto& [_, v] : versions) out.Versions.push_back(std::move(v));
  auto byTarget = q.BrokenLinksByTarget(ctx, *id);
  if (!byTarget) return Fail(Wrap(byTarget.error(), "count broken links by target"));
  for (const auto& c : *byTarget) {
    out.ByTarget.push_back({c.Product, c.Version, c.Name, c.Links});
  }
  auto rows = q.ListBrokenLinks(ctx, *id, out.Limit, out.Offset);
  if (!rows) return Fail(Wrap(rows.error(), "list broken links"));
  for (auto& r : *rows) {
    // The same prefix cut as slugOf, applied to the document key of each listed link.
    const size_t skip = r.Product.size() + r.Version.size() + 2;
    std::string page = r.DocKey.size() > skip ? r.DocKey.substr(skip) : r.DocKey;
    // A note from the "link" step becomes kind "page"; a note from any other step becomes "asset".
    out.Links.push_back({std::move(r.Product), std::move(r.Version), std::move(page),
                         r.Step == "link" ? "page" : "asset", std::move(r.LinkText),
                         std::move(r.Target), std::move(r.Resolved), std::move(r.Message)});
  }
  return out;
}

}  // namespace tessary::services
