/*
 * Renders the admin's search-index panel: a section with the document count, progress while a run
 * is going, the update and rebuild buttons and a table of recent runs, plus a fallback panel for
 * when the status cannot be loaded. Each panel uses the id index-panel, and each button targets
 * that id with an outerHTML swap, as does the running panel's own poll, so any response replaces
 * the whole panel in place. The public renderers check the writer first and return its failure
 * before writing anything; the private helpers write without checking and rely on that first
 * check.
 */
#include "web/views/admin_index.h"

#include <chrono>
#include <ctime>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "core/duration.h"
#include "web/views/index_health.h"
#include "web/views/layout.h"

namespace tessary::web::views {

std::string runWhen(const services::IndexRun& run) {
  // The start time is shown in the server's local time zone; tm_year counts from 1900 and tm_mon
  // from 0, hence the offsets, and each field is zero-padded to a fixed width.
  const std::time_t t = std::chrono::system_clock::to_time_t(run.StartedAt);
  std::tm local{};
  localtime_r(&t, &local);
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", local.tm_year + 1900, local.tm_mon + 1,
                     local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
}

std::string runDuration(const services::IndexRun& run) {
  // A run with no finish time is still going and shows an ellipsis.
  if (!run.FinishedAt) return "…";
  const int64_t ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(*run.FinishedAt - run.StartedAt).count();
  // The run table keeps whole seconds, so no difference at all means a run shorter than one (a
  // quick update is not "0s"); finer times show short runs in whole milliseconds.
  constexpr int64_t kMillisecond = 1'000'000;
  if (ns == 0) return "under 1s";
  // Example: 450,000,000 ns gives "450ms"; a negative difference skips this branch and is rounded
  // below.
  if (ns > 0 && ns < 1000 * kMillisecond) return fmt::format("{}ms", ns / kMillisecond);
  // Longer ones to the nearest multiple of 100 ms, halves away from zero.
  constexpr int64_t kStep = 100'000'000;
  int64_t steps = ns / kStep;
  const int64_t rest = ns % kStep;
  // Example: 1,250,000,000 ns is 12 steps with a rest of exactly 50,000,000, so it rounds up to 13
  // steps, 1.3 seconds; for -1,250,000,000 the rest is -50,000,000 and it rounds down to -13.
  if (rest >= kStep / 2) ++steps;
  if (rest <= -kStep / 2) --steps;
  return core::FormatDuration(std::chrono::nanoseconds(steps * kStep));
}

std::string runCounts(const services::IndexRun& run) {
  // The counts appear as added, updated, removed and unchanged, in the order of the column's
  // title; removed uses the minus sign U+2212 rather than a hyphen.
  return fmt::format("+{} ~{} \u2212{} ={}", run.Added, run.Updated, run.Removed, run.Unchanged);
}

Result<void> RunStatusBadge(Html& out, services::RunStatus status) {
  if (auto err = out.Check()) return Fail(*err);
  switch (status) {
    case services::RunStatus::kFailed:
      // A status outside these three cases writes no badge and still succeeds.
      out.Element("span", {{"class", "badge danger"}}, "⊘ Failed");
      break;
    case services::RunStatus::kSucceeded:
      out.Element("span", {{"class", "badge complete"}}, "✓ Succeeded");
      break;
    case services::RunStatus::kRunning:
      out.Element("span", {{"class", "badge progress"}}, "◐ Running");
      break;
  }
  return {};
}

namespace {

// One run button posting `mode`; `confirm` (when not empty) asks before the request. A button
// disables the pair while its request is in flight, so a double click starts one request.
void runButton(Html& out, std::string_view cls, services::RunMode mode, std::string_view confirm,
               std::string_view label, bool running) {
  // The opening tag is built piece by piece because hx-confirm and disabled are added only in some
  // cases; cls and label go out through Raw.
  out.Raw("<button type=\"button\" class=\"btn ");
  out.Raw(cls);
  out.Raw("\"");
  out.Attr("hx-post", "/admin/index/run");
  out.Attr("hx-target", "#index-panel");
  out.Attr("hx-swap", "outerHTML");
  // hx-vals sends the mode's name as the JSON field "mode" with the post.
  out.Attr("hx-vals", R"({"mode":")" + std::string(services::Name(mode)) + R"("})");
  if (!confirm.empty()) out.Attr("hx-confirm", confirm);
  out.Attr("hx-disabled-elt", "#index-panel button");
  // During a run, the server-rendered disabled attribute keeps both buttons off until a later poll
  // renders the panel without it.
  if (running) out.Attr("disabled", "");
  out.Raw(">");
  out.Raw(label);
  out.Raw("</button>");
}

// The two run buttons; both disabled while a run is in progress.
void runButtons(Html& out, bool running) {
  out.Open("div", {{"class", "row"}});
  runButton(out, "primary", services::RunMode::kIncremental, "", "Update index", running);
  out.Text(" ");
  runButton(out, "destructive", services::RunMode::kFull,
            "Rebuild the whole index from scratch? Search keeps answering from the current index "
            "until the rebuild is done.",
            "Full rebuild", running);
  out.Close("div");
}

void runsTable(Html& out, const std::vector<services::IndexRun>& runs) {
  TableScrollHint(out);
  out.Open("div", {{"class", "table-scroll"},
                   {"tabindex", "0"},
                   {"role", "region"},
                   {"aria-label", "Recent index runs"}});
  out.Open("table", {{"class", "admin-table"}});
  out.Open("thead");
  out.Open("tr");
  out.Element("th", {}, "Started");
  out.Element("th", {}, "Mode");
  out.Element("th", {}, "Trigger");
  out.Element("th", {}, "Status");
  out.Element("th", {}, "Took");
  out.Element("th", {{"title", "added, updated, removed, unchanged"}}, "Documents");
  out.Element("th", {}, "Failed");
  out.Close("tr");
  out.Close("thead");
  out.Open("tbody");
  for (const auto& run : runs) {
    out.Open("tr");
    out.Element("td", {{"class", "mono"}}, runWhen(run));
    out.Element("td", {}, services::Name(run.Mode));
    out.Element("td", {}, services::Name(run.Trigger));
    out.Open("td");
    (void)RunOutcomeBadge(out, run);
    // A non-empty run error is shown under the status badge in the same cell.
    if (!run.Error.empty()) out.Element("div", {{"class", "hint"}}, run.Error);
    out.Close("td");
    out.Element("td", {{"class", "mono"}}, runDuration(run));
    out.Element("td", {{"class", "mono"}}, runCounts(run));
    out.Element("td", {{"class", "mono"}}, std::to_string(run.Failed));
    out.Close("tr");
  }
  out.Close("tbody");
  out.Close("table");
  out.Close("div");
}

void panelTitle(Html& out) {
  out.Open("div", {{"class", "window-title"}});
  out.Element("h1", {}, "Search index");
  out.Close("div");
}

}  // namespace

Result<void> IndexPanel(Html& out, const services::IndexStatus& status) {
  if (auto err = out.Check()) return Fail(*err);
  // A running index turns the section into a poller that fetches the status every two seconds and
  // replaces itself. Once no run is going, the replacement has no hx-get, so polling stops.
  if (status.Running) {
    out.Open("section", {{"id", "index-panel"},
                         {"class", "window"},
                         {"hx-get", "/admin/index/status"},
                         {"hx-trigger", "every 2s"},
                         {"hx-swap", "outerHTML"}});
  } else {
    out.Open("section", {{"id", "index-panel"}, {"class", "window"}});
  }
  panelTitle(out);
  out.Open("div", {{"class", "window-body"}});

  out.Open("p");
  out.Element("strong", {}, std::to_string(status.Documents));
  out.Text(" documents indexed.");
  out.Close("p");

  if (status.Running) {
    out.Open("p", {{"role", "status"}});
    out.Element("span", {{"class", "badge progress"}}, "◐ Running");
    out.Text(" " + std::to_string(status.Processed) + " of " + std::to_string(status.Total) +
             " documents handled");
    out.Close("p");
    // A total below 1 is shown as a max of 1, so the progress element never gets a zero or
    // negative maximum.
    const std::string max = std::to_string(status.Total < 1 ? 1 : status.Total);
    out.Element("progress",
                {{"value", std::to_string(status.Processed)},
                 {"max", max},
                 {"aria-label", "Index progress"}},
                "");
  }

  runButtons(out, status.Running);
  out.Element("p", {{"class", "hint"}},
              "“Update index” only reads documents that were added, changed or removed since "
              "the last run.");
  // The runs table, with its scroll hint, appears only when there are recent runs.
  if (!status.Recent.empty()) runsTable(out, status.Recent);

  out.Close("div");
  out.Close("section");
  return {};
}

Result<void> IndexPanelWithToast(Html& out, const services::IndexStatus& status,
                                 const std::optional<ToastMessage>& toast) {
  // The toast follows the panel and is written only when the panel rendered; a panel failure is
  // returned unchanged.
  if (auto done = IndexPanel(out, status); !done) return done;
  if (toast) return Toast(out, toast->Severity, toast->Text);
  return {};
}

Result<void> IndexPanelUnavailable(Html& out) {
  if (auto err = out.Check()) return Fail(*err);
  // It uses the same id as the normal panel, so "Try again" swaps this section for the status
  // answer, and its hx-disabled-elt disables only the button itself.
  out.Open("section", {{"id", "index-panel"}, {"class", "window"}});
  panelTitle(out);
  out.Open("div", {{"class", "window-body"}});
  out.Open("p", {{"class", "notice warning"}, {"role", "alert"}});
  out.Element("span", {{"aria-hidden", "true"}}, "⚠");
  out.Text(" The index status could not be loaded.");
  out.Close("p");
  out.Open("div", {{"class", "row"}});
  out.Element("button",
              {{"type", "button"},
               {"class", "btn secondary"},
               {"hx-get", "/admin/index/status"},
               {"hx-target", "#index-panel"},
               {"hx-swap", "outerHTML"},
               {"hx-disabled-elt", "this"}},
              "Try again");
  out.Close("div");
  out.Close("div");
  out.Close("section");
  return {};
}

}  // namespace tessary::web::views
