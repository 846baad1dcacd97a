// The administrators' search analytics page.
#include <chrono>

#include "services/search_log.h"
#include "web/handlers.h"
#include "web/util.h"
#include "web/views/analytics.h"

namespace tessary::web {

namespace {

// The period shown when none (or no valid one) is asked for: the last 30 days.
constexpr int kDefaultDays = 30;

}  // namespace

// Serves the search report for the day range named by the `from` and `to` query values. With
// neither value given and today as day D, the range is D−29 through D, which is 30 days counting
// both ends.
void Handlers::HandleAdminAnalytics(http::ResponseWriter& w, http::Request& r) {
  if (requireAdminPartial(w, r) == nullptr) return;
  // Without a search log the page does not exist, so the answer is 404 rather than an empty
  // report.
  if (SearchLog == nullptr) return refuseRequest(w, r, 404, "not found");
  const core::Values& q = r.Query();
  const auto today = std::chrono::floor<std::chrono::days>(Env->Now());
  auto to = services::ParseDay(q.Get("to"));
  auto from = services::ParseDay(q.Get("from"));
  if (!to) to = today;
  // The default start counts back from `to`, not from today, so a lone `to` still gives the 30
  // days that end on it; a missing or unparsable value takes the default.
  if (!from) from = *to - std::chrono::days(kDefaultDays - 1);
  auto figures = SearchLog->Report(r.Context(), services::DayText(*from), services::DayText(*to));
  if (!figures) return failRequest(w, r, "failed to load search analytics", figures.error());
  const views::AnalyticsView view{
      std::move(*figures), SearchLog->Enabled(),
      std::chrono::duration_cast<std::chrono::days>(SearchLog->Settings().Retention).count()};
  // Vary, because one URL answers with either a bare panel or a whole page depending on these
  // headers.
  w.Header().Add("Vary", "HX-Request, HX-History-Restore-Request");
  if (isPartial(r)) {
    return renderStatus(w, r, 200,
                        [&](views::Html& out) { return views::AnalyticsPanel(out, view); });
  }
  const views::Frame f = frame(r, "Search analytics", "admin-analytics");
  renderStatus(w, r, 200, [&](views::Html& out) {
    return views::Layout(out, f, [&](views::Html& o) { return views::AnalyticsPanel(o, view); });
  });
}

}  // namespace tessary::web
