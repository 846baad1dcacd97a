// The search analytics page: for a chosen period, the searches per day as a small chart drawn
// here (SVG, no script), the most frequent search texts, those that found nothing (each with an
// "Add a synonym" link) and those whose hits nobody opened.
#pragma once

#include <string>

#include "core/error.h"
#include "services/search_log.h"
#include "web/views/html_writer.h"
#include "web/views/layout.h"

namespace tessary::web::views {

struct AnalyticsView {
  services::SearchAnalytics Figures;
  bool Enabled = true;
  int64_t RetentionDays = 90;
};

// section#analytics-panel; the period form replaces it in place.
Result<void> AnalyticsPanel(Html& out, const AnalyticsView& view);
// The chart alone: one bar per day (searches), the part that found nothing darker.
void TrendChart(Html& out, const std::vector<services::DayFigure>& days);

}  // namespace tessary::web::views
