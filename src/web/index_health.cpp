// The index health panel of the admin index page.
#include <algorithm>

#include "services/errors.h"
#include "services/index_report.h"
#include "web/handlers.h"
#include "web/index_health.h"
#include "web/util.h"
#include "web/views/index_health.h"

namespace tessary::web {

// Builds the admin index health panel. LoadIndexHealth combines the last clean run with one page
// of a run's problems. HandleAdminIndexProblems reads `run` and `page` from the query, loads that
// view, and renders it bare for a partial request or inside the full layout otherwise.
Result<views::IndexHealthView> LoadIndexHealth(services::IndexReport& reports,
                                               const core::Context& ctx, int64_t run,
                                               int64_t page) {
  views::IndexHealthView v;
  v.Page = page;
  auto clean = reports.LastCleanRun(ctx);
  if (!clean) return Fail(clean.error());
  v.LastClean = *clean;
  auto problems =
      reports.Problems(ctx, run, views::kProblemsPageSize, (page - 1) * views::kProblemsPageSize);
  if (problems) {
    v.Run = std::move(*problems);
  } else if (!problems.error().Is(services::ErrNotFound)) {
    return Fail(problems.error());
  }
  return v;
}

void Handlers::HandleAdminIndexProblems(http::ResponseWriter& w, http::Request& r) {
  if (requireAdminPartial(w, r) == nullptr) return;
  if (Reports == nullptr) return refuseRequest(w, r, 404, "not found");
  const core::Values& q = r.Query();
  const int64_t run = positiveOr(q.Get("run"), 0);
  // Capping the page keeps the offset multiplication in range.
  const int64_t page = std::min<int64_t>(positiveOr(q.Get("page"), 1), 1'000'000);
  auto view = LoadIndexHealth(*Reports, r.Context(), run, page);
  if (!view) return failRequest(w, r, "failed to load index problems", view.error());
  // Run 0 with no run found still renders a panel without a run.
  if (run != 0 && !view->Run) return refuseRequest(w, r, 404, "no such index run");
  if (isPartial(r)) {
    return renderStatus(w, r, 200,
                        [&](views::Html& out) { return views::IndexHealthPanel(out, *view); });
  }
  const views::Frame f = frame(r, "Search index", "admin-index");
  renderStatus(w, r, 200, [&](views::Html& out) {
    return views::Layout(out, f, [&](views::Html& o) { return views::IndexHealthPanel(o, *view); });
  });
}

}  // namespace tessary::web
