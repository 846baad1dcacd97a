/*
 * Renders the search analytics panel from one SearchAnalytics snapshot. It shows a warning when
 * recording is off, then a period form that htmx submits to replace the panel in place, a summary
 * sentence, an SVG bar chart of searches per day and three tables of search texts. figuresTable
 * draws all three tables from the same QueryFigure rows, and only the no-hits table gets synonym
 * links. TrendChart writes its SVG markup through Raw and sends the label and tooltip text through
 * Text.
 */
#include "web/views/analytics.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/url.h"

namespace tessary::web::views {
namespace {

// Empty rows give a hint paragraph instead of a table, so no header row is written without data.
// Each row ends with an actions cell that stays empty unless offerSynonym is set. When it is set,
// the link passes the search text, query-escaped, as the add parameter of the synonyms page.
void figuresTable(Html& out, std::string_view label, const std::vector<services::QueryFigure>& rows,
                  bool offerSynonym) {
  if (rows.empty()) {
    out.Element("p", {{"class", "hint"}}, "None in this period.");
    return;
  }
  AdminTableStart(out, label, {"Search", "Searches", "No hits", "Opened"});
  for (const services::QueryFigure& f : rows) {
    out.Open("tr");
    out.Element("td", {}, f.Query);
    out.Element("td", {{"class", "mono"}}, std::to_string(f.Searches));
    out.Element("td", {{"class", "mono"}}, std::to_string(f.ZeroHits));
    out.Element("td", {{"class", "mono"}}, std::to_string(f.Opened));
    out.Open("td", {{"class", "actions-cell"}});
    if (offerSynonym) {
      out.Element("a",
                  {{"href", "/admin/synonyms?add=" + core::QueryEscape(f.Query)},
                   {"class", "btn secondary"}},
                  "Add a synonym");
    }
    out.Close("td");
    out.Close("tr");
    out.Raw("\n");
  }
  AdminTableEnd(out);
}

}  // namespace

// The chart is 600 by 120 user units. Each day gets an equal slot of the width, with a centred bar
// 80% of the slot wide and a height scaled to the busiest day. Example: 30 days give a slot of 20,
// a bar of 16 and an inset of 2; a day with 50 searches when the most is 200 is 30 high, drawn
// from y 90.
void TrendChart(Html& out, const std::vector<services::DayFigure>& days) {
  constexpr int kWidth = 600;
  constexpr int kHeight = 120;
  // Starting at 1 keeps the divisions below finite for an empty list or a period with no searches.
  int64_t most = 1;
  for (const auto& d : days) most = std::max(most, d.Searches);
  // With no days, n is 1, so the slot is the full width instead of a division by zero.
  const size_t n = std::max<size_t>(days.size(), 1);
  const double slot = static_cast<double>(kWidth) / static_cast<double>(n);
  const double bar = std::max(1.0, slot * 0.8);
  int64_t total = 0;
  for (const auto& d : days) total += d.Searches;
  // The first and last entries of days are taken as the ends of the period in the label.
  const std::string label =
      days.empty() ? "No searches in this period."
                   : fmt::format("Searches per day from {} to {}: {} in all, at most {} a day.",
                                 days.front().Day, days.back().Day, total, most);
  // The view box is 2 units taller than the bars, so the baseline stroke at y 120 is not cut off;
  // preserveAspectRatio none stretches the chart to the full width at a fixed height.
  out.Raw(
      fmt::format("<svg class=\"trend-chart\" viewBox=\"0 0 {} {}\" width=\"100%\" height=\"{}\" "
                  "preserveAspectRatio=\"none\" role=\"img\" aria-label=\"",
                  kWidth, kHeight + 2, kHeight + 2));
  // The aria-label value is opened in the Raw markup above and closed by the next line, with only
  // the label text written through Text in between.
  out.Text(label);
  out.Raw("\">");
  out.Raw("<line x1=\"0\" y1=\"" + std::to_string(kHeight) + "\" x2=\"" + std::to_string(kWidth) +
          "\" y2=\"" + std::to_string(kHeight) +
          "\" stroke=\"currentColor\" stroke-opacity=\"0.4\"></line>");
  for (size_t i = 0; i < days.size(); ++i) {
    const auto& d = days[i];
    // A day without searches draws nothing but keeps its slot, because x is computed from the
    // index.
    if (d.Searches == 0) continue;
    const double x = slot * static_cast<double>(i) + (slot - bar) / 2;
    const double h =
        static_cast<double>(kHeight) * static_cast<double>(d.Searches) / static_cast<double>(most);
    // z is the no-hits part on the same scale. It is drawn over the bar from the same baseline at
    // full opacity, so it shows darker. Example: 40 searches with 10 without hits when the most is
    // 80 give h 60 and z 15.
    const double z =
        static_cast<double>(kHeight) * static_cast<double>(d.ZeroHits) / static_cast<double>(most);
    out.Raw(fmt::format(
        "<rect x=\"{:.1f}\" y=\"{:.1f}\" width=\"{:.1f}\" height=\"{:.1f}\" fill=\"currentColor\" "
        "fill-opacity=\"0.45\"><title>",
        x, kHeight - h, bar, h));
    // The title element inside the bar gives each day a tooltip with its exact counts.
    out.Text(fmt::format("{}: {} searches, {} without hits", d.Day, d.Searches, d.ZeroHits));
    out.Raw("</title></rect>");
    if (d.ZeroHits > 0) {
      out.Raw(
          fmt::format("<rect x=\"{:.1f}\" y=\"{:.1f}\" width=\"{:.1f}\" height=\"{:.1f}\" "
                      "fill=\"currentColor\"></rect>",
                      x, kHeight - z, bar, z));
    }
  }
  out.Raw("</svg>");
}

// Returns the writer's error before writing anything if the writer has already failed. The form
// has both action and hx-get, so it also works as a plain GET. hx-push-url keeps the address in
// step with the chosen period, and hx-disabled-elt disables the button while the request runs.
Result<void> AnalyticsPanel(Html& out, const AnalyticsView& view) {
  if (auto err = out.Check()) return Fail(*err);
  const services::SearchAnalytics& f = view.Figures;
  AdminPanelStart(out, "analytics-panel", "Search analytics",
                  fmt::format("What readers searched for on the website and through the API, by "
                              "day (UTC). Searches are kept {} days, without who made them.",
                              view.RetentionDays));
  if (!view.Enabled) {
    out.Open("p", {{"class", "notice warning"}, {"role", "status"}});
    out.Text("Searches are not being recorded (TESSARY_SEARCH_ANALYTICS is off).");
    out.Close("p");
  }
  out.Open("form", {{"method", "get"},
                    {"action", "/admin/analytics"},
                    {"hx-get", "/admin/analytics"},
                    {"hx-target", "#analytics-panel"},
                    {"hx-swap", "outerHTML"},
                    {"hx-push-url", "true"},
                    {"hx-disabled-elt", "find button"},
                    {"class", "inline-form"}});
  out.Open("label");
  out.Text("From ");
  // The date fields are filled with the period being shown, so the form always shows the current
  // range.
  out.Void("input", {{"type", "date"}, {"name", "from"}, {"value", f.From}});
  out.Close("label");
  out.Open("label");
  out.Text("To ");
  out.Void("input", {{"type", "date"}, {"name", "to"}, {"value", f.To}});
  out.Close("label");
  out.Element("button", {{"type", "submit"}, {"class", "btn primary"}}, "Show");
  out.Close("form");
  out.Raw("\n");
  out.Element("p", {{"role", "status"}},
              fmt::format("{} searches from {} to {}: {} found nothing, {} led to an opened page.",
                          f.Searches, f.From, f.To, f.ZeroHits, f.Opened));
  out.Element("h2", {}, "Searches per day");
  TrendChart(out, f.Days);
  out.Element("h2", {}, "Top searches");
  // Only the no-hits table passes true, so only those rows offer "Add a synonym".
  figuresTable(out, "Top searches", f.Top, false);
  out.Element("h2", {}, "Searches with no hits");
  figuresTable(out, "Searches with no hits", f.NoHits, true);
  out.Element("h2", {}, "Searches whose hits nobody opened");
  figuresTable(out, "Searches whose hits nobody opened", f.Unopened, false);
  AdminPanelEnd(out);
  return {};
}

}  // namespace tessary::web::views
