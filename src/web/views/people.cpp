/*
 * Renders the administrators' people panel inside the panel and table frames from the layout
 * helpers. PeoplePanel lists each Person with their name, group badges, session and token counts
 * and two action forms. Each action form posts to the server and swaps the answer in for the whole
 * #people-panel, so the answer is expected to be this panel again, possibly from
 * PeoplePanelWithToast with a toast after it. AdminPeoplePage wraps the same panel in the full
 * site frame.
 */
#include "web/views/people.h"

#include <algorithm>
#include <string>

#include <fmt/format.h>

#include "auth/auth.h"

namespace tessary::web::views {
namespace {

// This is an exact, case-sensitive match against each entry of the user's group list.
bool hasGroup(const services::User& u, std::string_view group) {
  return std::find(u.Groups.begin(), u.Groups.end(), group) != u.Groups.end();
}

// The Admin and Member badges may both appear, separated by a space. A user in neither group gets
// the "No role" warning badge, so the cell is never empty.
void roles(Html& out, const services::User& u) {
  const bool admin = hasGroup(u, auth::kAdminGroup);
  const bool member = hasGroup(u, auth::kMemberGroup);
  if (admin) out.Element("span", {{"class", "badge admin"}}, "Admin");
  if (member) {
    if (admin) out.Text(" ");
    out.Element("span", {{"class", "badge untracked"}}, "Member");
  }
  if (!admin && !member) out.Element("span", {{"class", "badge warning"}}, "No role");
}

// One button in a form of its own, posting the person's id.
void actionForm(Html& out, std::string_view action, std::string_view user, std::string_view label,
                std::string_view confirm, bool enabled) {
  // The answer replaces the panel element itself (outerHTML). The button is disabled while the
  // request runs, so one click posts only once.
  out.Open("form", {{"hx-post", action},
                    {"hx-target", "#people-panel"},
                    {"hx-swap", "outerHTML"},
                    {"hx-confirm", confirm},
                    {"hx-disabled-elt", "find button"},
                    {"class", "inline-action"}});
  out.Void("input", {{"type", "hidden"}, {"name", "user"}, {"value", user}});
  // A disabled button still takes its place in the row, which keeps the cells even when there is
  // nothing to end or revoke.
  if (enabled) {
    out.Element("button", {{"type", "submit"}, {"class", "btn destructive"}}, label);
  } else {
    out.Element("button", {{"type", "submit"}, {"class", "btn destructive"}, {"disabled", ""}},
                label);
  }
  out.Close("form");
}

}  // namespace

Result<void> PeoplePanel(Html& out, const PeoplePanelView& view) {
  if (auto err = out.Check()) return Fail(*err);
  AdminPanelStart(out, "people-panel", "People",
                  "Everyone who signed in with an account, with the roles their identity "
                  "provider gave at their latest login. A person the provider no longer places "
                  "in a group loses every session and the use of their tokens at their next "
                  "login attempt; end their sessions or revoke their tokens here to cut them off "
                  "now.");
  if (view.People.empty()) {
    out.Element("p", {{"class", "hint"}}, "Nobody has signed in yet.");
    out.Raw("\n");
  } else {
    AdminTableStart(out, "People", {"Person", "Roles", "Sessions", "Tokens", "Last updated"});
    for (const services::Person& p : view.People) {
      const services::User& u = p.Account;
      out.Open("tr");
      out.Open("td");
      // A missing display name falls back to the id, and so does a missing email, so both lines
      // always show something.
      out.Element("strong", {}, u.DisplayName.empty() ? u.ID : u.DisplayName);
      if (u.ID == view.Self) out.Text(" (you)");
      out.Void("br");
      out.Element("span", {{"class", "mono hint"}}, u.Email.empty() ? u.ID : u.Email);
      out.Close("td");
      out.Open("td");
      roles(out, u);
      out.Close("td");
      out.Element("td", {{"class", "mono"}}, std::to_string(p.Sessions));
      out.Element("td", {{"class", "mono"}}, std::to_string(p.Tokens));
      out.Element("td", {{"class", "mono"}}, utc(u.UpdatedAt, true));
      out.Open("td", {{"class", "actions-cell"}});
      // The same fallback names the person in the confirmation questions below.
      const std::string name = u.DisplayName.empty() ? u.ID : u.DisplayName;
      // The button is enabled only when the person has at least one session; with Sessions at 0 it
      // renders disabled.
      actionForm(out, "/admin/people/sessions", u.ID, "End all sessions",
                 fmt::format("End every session of {}? They must log in again.", name),
                 p.Sessions > 0);
      out.Text(" ");
      actionForm(out, "/admin/people/tokens", u.ID, "Revoke all tokens",
                 fmt::format("Revoke every token of {}? Scripts using them stop working.", name),
                 p.Tokens > 0);
      out.Close("td");
      out.Close("tr");
      out.Raw("\n");
    }
    AdminTableEnd(out);
  }
  AdminPanelEnd(out);
  return {};
}

Result<void> PeoplePanelWithToast(Html& out, const PeoplePanelView& view, std::string_view severity,
                                  std::string_view text) {
  if (auto done = PeoplePanel(out, view); !done) return done;
  // An empty severity means no toast. Otherwise the toast follows the panel in the same answer.
  if (severity.empty()) return {};
  return Toast(out, severity, text);
}

Result<void> AdminPeoplePage(Html& out, const Frame& frame, const PeoplePanelView& view) {
  return Layout(out, frame, [&view](Html& o) { return PeoplePanel(o, view); });
}

}  // namespace tessary::web::views
