/*
 * Renders the profile window and, for administrators, the personal access token section.
 * ProfileFormFragment writes a form that saves itself with partial PATCH requests.
 * ProfileFieldMessages writes out-of-band pieces that refill the field messages and the hidden
 * flagged list, located by their fixed ids. TokensSection and TokenCreatedPanel both write
 * section#token-section, and every token action targets that id, so each answer replaces the whole
 * section. The table's times come from utcMinutes, always in UTC.
 */
#include "web/views/profile.h"

#include <chrono>
#include <ctime>

#include <fmt/format.h>

#include "web/views/layout.h"

namespace tessary::web::views {

// gmtime_r gives the time in UTC, regardless of the server's zone. tm_year counts from 1900 and
// tm_mon from 0, hence the offsets.
std::string utcMinutes(core::Time t) {
  const std::time_t s = std::chrono::system_clock::to_time_t(t);
  std::tm utc{};
  gmtime_r(&s, &utc);
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}", utc.tm_year + 1900, utc.tm_mon + 1,
                     utc.tm_mday, utc.tm_hour, utc.tm_min);
}

namespace {

// The form and ProfileFieldMessages share these ids. Changing one on only one side leaves the
// out-of-band swaps with nowhere to land.
constexpr std::string_view kNameMessageID = "displayName-message";
constexpr std::string_view kEmailMessageID = "email-message";
constexpr std::string_view kFlaggedID = "profile-flagged";

// The live region beside a field; `oob` makes it an out-of-band replacement of its content.
void fieldMessage(Html& out, std::string_view id, std::string_view text, bool oob) {
  // The out-of-band copy swaps only the inner content. The aria-live attribute from the first
  // render therefore stays in place and announces the new text.
  if (oob) {
    out.Element("span", {{"id", id}, {"class", "field-message"}, {"hx-swap-oob", "innerHTML"}},
                text);
  } else {
    out.Element("span", {{"id", id}, {"class", "field-message"}, {"aria-live", "polite"}}, text);
  }
}

// Which fields carry a message, as the form sends it back with its next save.
std::string flagged(const ProfileMessages& m) {
  // This gives the space-separated names of the fields that have a message. Both give "displayName
  // email", only email gives "email", and neither gives an empty string.
  std::string f;
  if (!m.DisplayName.empty()) f += "displayName";
  if (!m.Email.empty()) f += f.empty() ? "email" : " email";
  return f;
}

}  // namespace

Result<void> ProfileFormFragment(Html& out, bool admin, const services::User& user) {
  if (auto err = out.Check()) return Fail(*err);
  out.Open("div", {{"class", "window"}});
  out.Open("div", {{"class", "window-title"}});
  out.Element("h1", {}, "Profile");
  if (auto done = RoleBadge(out, admin); !done) return done;
  out.Close("div");
  out.Open("div", {{"class", "window-body"}});
  // The browser's own checks would hold back the whole form for one half-typed address; the
  // server checks each field and answers beside it, so the others are still saved.
  out.Open("form", {{"id", "profile-form"},
                    {"class", "profile-form"},
                    {"hx-patch", "/profile"},
                    {"hx-target", "#form-save-status"},
                    {"hx-swap", "outerHTML"},
                    {"hx-trigger", "input delay:1s, change"},
                    {"novalidate", ""}});
  // The form starts with the bare placeholder. Each save's answer replaces #form-save-status
  // whole, and a save is sent one second after typing stops or on any change.
  if (auto done = SettingsStatus(out, std::nullopt); !done) return done;
  out.Open("label");
  out.Text("Display name ");
  out.Void("input", {{"type", "text"},
                     {"name", "displayName"},
                     {"value", user.DisplayName},
                     {"autocomplete", "name"},
                     {"aria-describedby", kNameMessageID}});
  out.Close("label");
  fieldMessage(out, kNameMessageID, "", false);
  out.Text(" ");
  out.Open("label");
  out.Text("Email ");
  out.Void("input", {{"type", "email"},
                     {"name", "email"},
                     {"value", user.Email},
                     {"autocomplete", "email"},
                     {"aria-describedby", kEmailMessageID}});
  out.Close("label");
  fieldMessage(out, kEmailMessageID, "", false);
  // This field starts empty. After each save, ProfileFieldMessages replaces it with the flagged
  // field names, which the next save sends back.
  out.Void("input", {{"type", "hidden"}, {"id", kFlaggedID}, {"name", "flagged"}, {"value", ""}});
  out.Close("form");
  out.Close("div");
  out.Close("div");
  return {};
}

Result<void> ProfileFieldMessages(Html& out, const ProfileMessages& messages) {
  if (auto err = out.Check()) return Fail(*err);
  fieldMessage(out, kNameMessageID, messages.DisplayName, true);
  fieldMessage(out, kEmailMessageID, messages.Email, true);
  // This input is swapped in out-of-band by its id, so the form holds the current flagged list for
  // its next request.
  out.Void("input", {{"type", "hidden"},
                     {"id", kFlaggedID},
                     {"name", "flagged"},
                     {"value", flagged(messages)},
                     {"hx-swap-oob", "true"}});
  return {};
}

Result<void> TokenStatusBadge(Html& out, const services::Token& token, core::Time now) {
  if (auto err = out.Check()) return Fail(*err);
  // Revocation takes precedence over expiry. A token whose expiry equals now still counts as
  // active, because only an ExpiresAt before now counts as expired.
  if (token.RevokedAt) {
    out.Element("span", {{"class", "badge danger"}}, "⊘ Revoked");
  } else if (token.ExpiresAt < now) {
    out.Element("span", {{"class", "badge warning"}}, "⏳ Expired");
  } else {
    out.Text("Active");
  }
  return {};
}

namespace {

void tokensTable(Html& out, const TokensView& view) {
  AdminTableStart(out, "Personal access tokens",
                  {"Name", "Scope", "Created", "Expires", "Last used", "Status"});
  for (const auto& t : view.Tokens) {
    out.Open("tr");
    out.Element("td", {}, t.Name);
    // Any scope other than kScopeRead is labelled Admin.
    out.Element("td", {}, t.Scope == services::kScopeRead ? "Read" : "Admin");
    out.Element("td", {{"class", "mono"}}, utcMinutes(t.CreatedAt));
    out.Element("td", {{"class", "mono"}}, utcMinutes(t.ExpiresAt));
    // A token that was never used shows "never" rather than a time.
    out.Element("td", {{"class", "mono"}}, t.LastUsedAt ? utcMinutes(*t.LastUsedAt) : "never");
    out.Open("td");
    (void)TokenStatusBadge(out, t, view.Now);
    out.Close("td");
    out.Open("td", {{"class", "actions-cell"}});
    // Active: neither revoked nor past its expiry.
    if (!t.RevokedAt && !(t.ExpiresAt < view.Now)) {
      // The answer replaces the whole #token-section, and the button is disabled while the request
      // runs.
      out.Element("button",
                  {{"type", "button"},
                   {"class", "btn destructive"},
                   {"hx-post", "/profile/tokens/" + std::to_string(t.ID) + "/revoke"},
                   {"hx-confirm", "Revoke this token? This is immediate and can't be undone."},
                   {"hx-target", "#token-section"},
                   {"hx-swap", "outerHTML"},
                   {"hx-disabled-elt", "this"}},
                  "Revoke");
    }
    out.Close("td");
    out.Close("tr");
  }
  AdminTableEnd(out);
}

}  // namespace

Result<void> TokensSection(Html& out, const TokensView& view) {
  if (auto err = out.Check()) return Fail(*err);
  out.Open("section", {{"class", "form-panel"}, {"id", "token-section"}});
  out.Element("h2", {}, "Personal Access Tokens");
  out.Open("p", {{"class", "muted"}});
  out.Text(
      "A token with the scope Admin grants the same authority as your own account when calling "
      "the REST API (it follows your role as of your latest login); one with the scope Read may "
      "only search and read pages — see the hosted Swagger UI at ");
  out.Element("span", {{"class", "mono"}}, "/api/docs");
  out.Text(".");
  out.Close("p");
  // With no tokens, the table and its UTC note are left out; the mint form always follows.
  if (view.Tokens.empty()) {
    out.Element("p", {{"class", "muted"}}, "No tokens yet.");
  } else {
    tokensTable(out, view);
    out.Element("p", {{"class", "hint"}}, "Times are in UTC.");
  }
  // The mint answer replaces the whole section. TokenCreatedPanel and TokensSection both write an
  // element with this id, so either one can take its place.
  out.Open("form", {{"class", "row mint-form"},
                    {"hx-post", "/profile/tokens"},
                    {"hx-target", "#token-section"},
                    {"hx-swap", "outerHTML"},
                    {"hx-disabled-elt", "find button"}});
  out.Open("label");
  out.Text("Name ");
  out.Void("input", {{"type", "text"},
                     {"name", "name"},
                     {"required", ""},
                     {"maxlength", "100"},
                     {"placeholder", "What is it for?"}});
  out.Close("label");
  out.Open("label");
  out.Text("Scope ");
  out.Open("select", {{"name", "scope"}});
  out.Element("option", {{"value", "read"}, {"selected", ""}}, "Read: search and read pages");
  out.Element("option", {{"value", "admin"}}, "Admin: everything you may do");
  out.Close("select");
  out.Close("label");
  out.Open("label");
  out.Text("Expires on ");
  // MinDate and MaxDate bound the dates the picker offers.
  out.Void("input", {{"type", "date"},
                     {"name", "expiresAt"},
                     {"required", ""},
                     {"min", view.MinDate},
                     {"max", view.MaxDate},
                     {"aria-describedby", "token-expiry-hint"}});
  out.Close("label");
  out.Element("button", {{"type", "submit"}, {"class", "btn primary"}}, "Mint new token");
  out.Element("span", {{"id", "token-expiry-hint"}, {"class", "hint"}},
              "The token works until the end of that day, UTC.");
  out.Close("form");
  // A message from the last attempt is shown after the form as an alert.
  if (!view.Message.empty()) {
    out.Element("p", {{"class", "field-message"}, {"role", "alert"}}, view.Message);
  }
  out.Close("section");
  return {};
}

Result<void> TokenCreatedPanel(Html& out, std::string_view raw) {
  if (auto err = out.Check()) return Fail(*err);
  out.Open("section", {{"class", "form-panel"}, {"id", "token-section"}});
  out.Element("h2", {}, "Personal Access Token created");
  out.Open("div", {{"class", "row token-warning"}});
  out.Element("strong", {}, "Copy this token now — it won't be shown again.");
  out.Close("div");
  // The raw token appears twice: as visible text, and in data-copy-text for the Copy button.
  out.Element("p", {{"class", "mono token-value"}}, raw);
  out.Open("div", {{"class", "row"}});
  out.Element("button", {{"type", "button"}, {"class", "btn primary"}, {"data-copy-text", raw}},
              "Copy");
  out.Text(" ");
  // Done fetches the token list back into the same section, which takes the raw token off the
  // page.
  out.Element("button",
              {{"type", "button"},
               {"class", "btn secondary"},
               {"hx-get", "/profile/tokens"},
               {"hx-target", "#token-section"},
               {"hx-swap", "outerHTML"},
               {"hx-disabled-elt", "this"}},
              "Done");
  out.Close("div");
  out.Close("section");
  return {};
}

Result<void> ProfilePage(Html& out, bool admin, const services::User& user,
                         const TokensView* tokens) {
  if (auto done = ProfileFormFragment(out, admin, user); !done) return done;
  out.Text(" ");
  // The token section is written only for an administrator and only when a view is given;
  // otherwise the page is just the form.
  if (admin && tokens != nullptr) return TokensSection(out, *tokens);
  return {};
}

}  // namespace tessary::web::views
