/*
 * Renders the audit log panel and its page. The panel has a filter form of two selects that htmx
 * resubmits on every change, a table of entries and an "Older entries" link that pages backwards.
 * AuditURL builds that link from the current filters and the ID of the last entry shown, so the
 * filters carry across pages. AdminAuditPage wraps the panel in the Layout frame, while the
 * filters and the link swap only the panel.
 */
#include "web/views/audit.h"

#include <fmt/format.h>

#include "core/url.h"

namespace tessary::web::views {

// Parameters go in the order action, before, person; each is added only when non-empty, and before
// only when positive. The first gets "?" and the rest "&". Example: action "delete", no person and
// before 42 give "/admin/audit?action=delete&before=42"; no filters and before 0 give
// "/admin/audit".
std::string AuditURL(std::string_view action, std::string_view person, int64_t before) {
  std::string query;
  auto add = [&](std::string_view name, std::string_view value) {
    if (value.empty()) return;
    query += (query.empty() ? "?" : "&") + std::string(name) + "=" + core::QueryEscape(value);
  };
  add("action", action);
  if (before > 0) add("before", std::to_string(before));
  add("person", person);
  return "/admin/audit" + query;
}

namespace {

// A select of the filter form: "" (all) first, then each value with its text.
void filterSelect(Html& out, std::string_view name, std::string_view label,
                  std::string_view allText,
                  const std::vector<std::pair<std::string, std::string>>& options,
                  std::string_view chosen) {
  out.Open("label");
  out.Text(std::string(label) + " ");
  out.Open("select", {{"name", name}});
  // The option equal to chosen is marked selected. The "all" option has the value "", so an empty
  // choice selects it.
  auto option = [&](const std::string& value, const std::string& text) {
    if (value == chosen) {
      out.Element("option", {{"value", value}, {"selected", ""}}, text);
    } else {
      out.Element("option", {{"value", value}}, text);
    }
  };
  option("", std::string(allText));
  for (const auto& [value, text] : options) option(value, text);
  out.Close("select");
  out.Close("label");
}

// Joins the pairs as "key: value" separated by "; ", in the container's iteration order. Empty
// details give an empty string.
std::string detailsText(const services::AuditDetails& details) {
  std::string out;
  for (const auto& [k, v] : details) {
    if (!out.empty()) out += "; ";
    out += k + ": " + v;
  }
  return out;
}

}  // namespace

Result<void> AuditPanel(Html& out, const AuditPanelView& view) {
  if (auto err = out.Check()) return Fail(*err);
  // Retention is truncated to whole hours and then divided by 24, dropping any part day: 90 days
  // give 2160 hours and then 90, and 36 hours give 1.
  const auto days = std::chrono::duration_cast<std::chrono::hours>(view.Retention).count() / 24;
  AdminPanelStart(out, "audit-panel", "Audit log",
                  fmt::format("Every administrative change: who made it, when, what it changed and "
                              "from which network. Entries cannot be changed; they are deleted "
                              "after {} days.",
                              days));

  std::vector<std::pair<std::string, std::string>> actions, people;
  for (const std::string& a : view.Actions) actions.emplace_back(a, a);
  // A person is listed as "Name (ID)", or by the bare ID when there is no name; the value sent is
  // always the ID.
  for (const services::AuditPerson& p : view.People) {
    people.emplace_back(p.ID, p.Name.empty() ? p.ID : p.Name + " (" + p.ID + ")");
  }
  // The "change, submit" trigger reruns the query as soon as either select changes, without
  // pressing Filter. hx-push-url keeps the address matching the filters.
  out.Open("form", {{"method", "get"},
                    {"action", "/admin/audit"},
                    {"class", "inline-form"},
                    {"hx-get", "/admin/audit"},
                    {"hx-target", "#audit-panel"},
                    {"hx-swap", "outerHTML"},
                    {"hx-push-url", "true"},
                    {"hx-trigger", "change, submit"}});
  filterSelect(out, "action", "Action", "All actions", actions, view.Action);
  filterSelect(out, "person", "Person", "Everyone", people, view.Person);
  out.Element("button", {{"type", "submit"}, {"class", "btn secondary"}}, "Filter");
  out.Close("form");
  out.Raw("\n");

  // The empty message tells "nothing logged" apart from "nothing matches", using whether either
  // filter is set.
  if (view.Entries.empty()) {
    out.Element("p", {{"class", "hint"}},
                view.Action.empty() && view.Person.empty() ? "No entries yet."
                                                           : "No entries match these filters.");
    out.Raw("\n");
  } else {
    AdminTableStart(out, "Audit log", {"When (UTC)", "Who", "Action", "Object", "Details", "From"});
    for (const services::AuditEntry& e : view.Entries) {
      out.Open("tr");
      out.Element("td", {{"class", "mono"}}, utc(e.At, true));
      out.Open("td");
      // Shows the name, with the ID beside it as a hint, or only the ID when the entry has no
      // name.
      out.Text(e.ActorName.empty() ? e.ActorID : e.ActorName);
      if (!e.ActorName.empty()) {
        out.Text(" ");
        out.Element("span", {{"class", "hint mono"}}, e.ActorID);
      }
      out.Close("td");
      out.Element("td", {{"class", "mono"}}, e.Action);
      out.Element("td", {}, e.Object);
      out.Element("td", {}, detailsText(e.Details));
      out.Element("td", {{"class", "mono"}}, e.Network.empty() ? "unknown" : e.Network);
      out.Element("td", {}, "");
      out.Close("tr");
      out.Raw("\n");
    }
    AdminTableEnd(out);
  }
  // The link passes the ID of the last, and oldest, entry shown as before, with the same filters,
  // so the next page continues below it. The href goes through SafeURL, while hx-get uses the
  // address as built.
  if (view.More && !view.Entries.empty()) {
    const std::string older = AuditURL(view.Action, view.Person, view.Entries.back().ID);
    out.Open("p");
    out.Element("a",
                {{"class", "link"},
                 {"href", SafeURL(older)},
                 {"hx-get", older},
                 {"hx-target", "#audit-panel"},
                 {"hx-swap", "outerHTML"},
                 {"hx-push-url", "true"}},
                "Older entries");
    out.Close("p");
    out.Raw("\n");
  }
  AdminPanelEnd(out);
  return {};
}

Result<void> AdminAuditPage(Html& out, const Frame& frame, const AuditPanelView& view) {
  return Layout(out, frame, [&view](Html& o) { return AuditPanel(o, view); });
}

}  // namespace tessary::web::views
