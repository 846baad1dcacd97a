/*
 * Renders the index health panel. IndexHealthPanel opens an admin panel and reports the last clean
 * run. For the chosen run it then shows the outcome badge, links to the neighbouring runs, the
 * error and warning totals, a table of that page's problems and page links. Every link is a button
 * that fetches panelURL with htmx and swaps the whole #index-health section, so the panel is
 * rebuilt from a new view rather than edited.
 */
#include "web/views/index_health.h"

#include <fmt/format.h>

#include "web/views/admin_index.h"
#include "web/views/layout.h"

namespace tessary::web::views {
namespace {

std::string panelURL(int64_t run, int64_t page) {
  // Page 1 is left implicit: run 7 page 1 gives "/admin/index/problems?run=7", and page 3 adds
  // "&page=3".
  std::string url = fmt::format("/admin/index/problems?run={}", run);
  if (page > 1) url += fmt::format("&page={}", page);
  return url;
}

// A button that loads the panel for another run or page in place.
void panelLink(Html& out, const std::string& url, std::string_view label) {
  out.Element("button",
              {{"type", "button"},
               {"class", "btn secondary"},
               {"hx-get", url},
               {"hx-target", "#index-health"},
               {"hx-swap", "outerHTML"},
               {"hx-disabled-elt", "this"}},
              label);
}

std::string_view stepLabel(std::string_view step) {
  if (step == "read") return "Read";
  if (step == "parse") return "Parse";
  if (step == "walk") return "Skipped file";
  if (step == "toc") return "Table of contents";
  if (step == "title") return "No title";
  if (step == "asset") return "Missing asset";
  // An unknown step is shown by its raw name, still escaped by Element.
  return step;
}

}  // namespace

Result<void> RunOutcomeBadge(Html& out, const services::IndexRun& run) {
  if (auto err = out.Check()) return Fail(*err);
  // Only a succeeded run with failed files gets the warning badge. Every other case, including a
  // failed run, uses the plain status badge.
  if (run.Status == services::RunStatus::kSucceeded && run.Failed > 0) {
    out.Element("span", {{"class", "badge warning"}},
                fmt::format("⚠ Succeeded with {} failed", run.Failed));
    return {};
  }
  return RunStatusBadge(out, run.Status);
}

Result<void> IndexHealthPanel(Html& out, const IndexHealthView& view) {
  if (auto err = out.Check()) return Fail(*err);
  AdminPanelStart(out, "index-health", "Index health",
                  "What an index run could not read or parse, and what it found amiss: pages "
                  "without a title, toc entries that name no page, missing assets, and files "
                  "the walk passed over.");
  out.Open("p");
  if (view.LastClean) {
    out.Text("The last run without failed files finished ");
    out.Element("strong", {}, utc(*view.LastClean, true));
    out.Text(".");
  } else {
    out.Text("No run has finished without failed files yet.");
  }
  out.Close("p");
  // Without a run the panel is closed here, so the run heading, links and table are never written.
  if (!view.Run) {
    out.Element("p", {{"class", "hint"}}, "No index run has finished yet.");
    AdminPanelEnd(out);
    return {};
  }
  const services::IndexRunProblems& p = *view.Run;
  out.Open("h2");
  out.Text(fmt::format("Run {} of {} ", p.Run.ID, runWhen(p.Run)));
  (void)RunOutcomeBadge(out, p.Run);
  out.Close("h2");
  out.Open("div", {{"class", "row"}});
  // Moving to another run always starts at its first page.
  if (p.Earlier) panelLink(out, panelURL(*p.Earlier, 1), "← Earlier run");
  if (p.Later) {
    out.Text(" ");
    panelLink(out, panelURL(*p.Later, 1), "Later run →");
  }
  out.Close("div");
  out.Element("p", {{"role", "status"}},
              fmt::format("{} failed {}, {} {}.", p.Errors, p.Errors == 1 ? "file" : "files",
                          p.Warnings, p.Warnings == 1 ? "warning" : "warnings"));
  if (p.Problems.empty()) {
    if (p.Errors + p.Warnings == 0) {
      out.Element("p", {{"class", "hint"}}, "This run found nothing amiss.");
    } else {
      out.Element("p", {{"class", "hint"}}, "No more problems on this page.");
    }
  } else {
    AdminTableStart(out, "Index problems", {"Kind", "Step", "Path", "Message"});
    for (const services::IndexProblem& x : p.Problems) {
      out.Open("tr");
      out.Open("td");
      if (x.Severity == "error") {
        out.Element("span", {{"class", "badge danger"}}, "Failed");
      } else {
        out.Element("span", {{"class", "badge warning"}}, "Warning");
      }
      out.Close("td");
      out.Element("td", {}, stepLabel(x.Step));
      out.Element("td", {{"class", "mono"}}, x.Path);
      out.Element("td", {}, x.Message);
      // An empty cell for the Actions column that AdminTableStart adds after the listed headers.
      out.Element("td", {}, "");
      out.Close("tr");
      out.Raw("\n");
    }
    AdminTableEnd(out);
  }
  const int64_t shown = p.Errors + p.Warnings;
  // Another page exists while this page's offset plus its problem count stays below the run's
  // total. With 30 errors and 40 warnings, offset 0 and 50 problems give 50 < 70 and a next link;
  // offset 50 and 20 problems give 70, and none.
  const bool more = p.Offset + static_cast<int64_t>(p.Problems.size()) < shown;
  if (view.Page > 1 || more) {
    out.Open("div", {{"class", "row"}});
    if (view.Page > 1) panelLink(out, panelURL(p.Run.ID, view.Page - 1), "Previous page");
    if (more) {
      out.Text(" ");
      panelLink(out, panelURL(p.Run.ID, view.Page + 1), "Next page");
    }
    out.Close("div");
  }
  AdminPanelEnd(out);
  return {};
}

}  // namespace tessary::web::views
