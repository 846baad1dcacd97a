/*
 * Renders guest access: the card where a guest enters a code, and the admin panel that lists codes
 * and creates new ones. guestStatus turns a code and the current time into one of four status
 * strings. The panel uses that string for the badge and to choose each row's buttons, so the
 * badge, the button rules and guestStatus must agree on it. Expiry is handled as the midnight
 * after the last valid day, both when shown and in the date field's minimum. htmx swaps the panel,
 * or the panel with a toast, into section#guest-panel after a create or revoke; AdminGuestsPage
 * puts the panel in the Layout frame.
 */
#include "web/views/guest.h"

#include <algorithm>
#include <chrono>
#include <ctime>

#include <fmt/format.h>

#include "services/guests.h"
#include "web/views/login.h"

namespace tessary::web::views {

// The card posts code and next back to /guest. After a failed attempt, view.Code refills the field
// and view.Message shows as an alert above the form.
Result<void> GuestPage(Html& out, const GuestPageView& view) {
  return CardPage(out, "Access code", "Access code", [&view](Html& o) -> Result<void> {
    o.Element("p", {}, "Enter the code you were given to read and search the documentation.");
    o.Raw("\n");
    if (!view.Message.empty()) {
      o.Open("p", {{"class", "notice warning"}, {"role", "alert"}});
      o.Element("span", {{"aria-hidden", "true"}}, "⚠");
      o.Text(" " + view.Message);
      o.Close("p");
      o.Raw("\n");
    }
    o.Open("form", {{"method", "post"}, {"action", "/guest"}, {"class", "search-form"}});
    // next travels through the post as a hidden field, so a successful entry can return the guest
    // to the page they asked for.
    o.Void("input", {{"type", "hidden"}, {"name", "next"}, {"value", view.Next}});
    // Autocomplete, spellcheck and autocapitalize settings keep the device from altering the typed
    // code; required stops an empty submit in the browser.
    o.Void("input", {{"type", "text"},
                     {"name", "code"},
                     {"class", "mono"},
                     {"value", view.Code},
                     {"placeholder", "XXXXX-XXXXX-XXXXX-XXXXX"},
                     {"aria-label", "Access code"},
                     {"autofocus", ""},
                     {"autocomplete", "off"},
                     {"autocapitalize", "characters"},
                     {"spellcheck", "false"},
                     {"required", ""}});
    o.Element("button", {{"type", "submit"}, {"class", "btn primary"}}, "Enter");
    o.Close("form");
    o.Raw("\n");
    CardHint(o, "Have an account? ", "/login", "Log in");
    return {};
  });
}

// The order of checks sets precedence: revoked beats expired, and expired beats used-up. A code
// that is both expired and used up is "expired". An expiry equal to now already counts as expired,
// because the test is "not after now".
std::string_view guestStatus(const services::GuestCode& code, core::Time now) {
  if (code.RevokedAt) return "revoked";
  if (code.ExpiresAt && !(*code.ExpiresAt > now)) return "expired";
  return code.UsedUp() ? "used-up" : "active";
}

// A code without ExpiresAt never expires. Otherwise one second is subtracted before formatting, so
// an expiry at midnight names the day before.
std::string guestExpiry(const services::GuestCode& code) {
  if (!code.ExpiresAt) return "never";
  // A code ends at the midnight after its last day: name that day.
  return "through " + utc(*code.ExpiresAt - std::chrono::seconds(1), false);
}

// Any string other than the three named ones, "active" or not, shows the Active badge.
Result<void> GuestStatusBadge(Html& out, std::string_view status) {
  if (auto err = out.Check()) return Fail(*err);
  if (status == "expired") {
    out.Element("span", {{"class", "badge warning"}}, "⏳ Expired");
  } else if (status == "used-up") {
    out.Element("span", {{"class", "badge warning"}}, "✕ Used up");
  } else if (status == "revoked") {
    out.Element("span", {{"class", "badge danger"}}, "⊘ Revoked");
  } else {
    out.Element("span", {{"class", "badge complete"}}, "✓ Active");
  }
  return {};
}

namespace {

// The last redemption of a code with its network, and the latest ones in a disclosure.
void useLog(Html& out, const services::GuestCode& code,
            const std::map<int64_t, std::vector<services::GuestCodeUse>>& useLogs) {
  // Without a last use, the cell reads "never" and shows no log, even if useLogs has entries for
  // the code.
  if (!code.LastUsedAt) {
    out.Text("never");
    return;
  }
  out.Element("span", {{"class", "mono"}}, utc(*code.LastUsedAt, true));
  if (!code.LastUsedFrom.empty()) {
    out.Text(" from ");
    out.Element("span", {{"class", "mono"}}, code.LastUsedFrom);
  }
  // Uses are looked up by code ID; a missing or empty list leaves only the last-use line.
  auto uses = useLogs.find(code.ID);
  if (uses == useLogs.end() || uses->second.empty()) return;
  out.Open("details", {{"class", "use-log"}});
  out.Element("summary", {}, "Latest uses");
  out.Open("ul");
  for (const services::GuestCodeUse& u : uses->second) {
    out.Open("li", {{"class", "mono"}});
    out.Text(utc(u.At, true) + (u.Network.empty() ? "" : " " + u.Network));
    out.Close("li");
  }
  out.Close("ul");
  out.Close("details");
}

// The scope of a new code: every product of the catalog, as a whole or some of its versions.
void scopeField(Html& out, const GuestsPanelView& view) {
  // A box is ticked when its value is in view.Scope, so a rejected form shows the same choice
  // again. Values are "Product" for a whole product and "Product/Version" for one version.
  auto ticked = [&](const std::string& value) {
    return std::find(view.Scope.begin(), view.Scope.end(), value) != view.Scope.end();
  };
  auto checkbox = [&](const std::string& value, std::string_view text) {
    out.Open("label", {{"class", "row"}});
    if (ticked(value)) {
      out.Void("input",
               {{"type", "checkbox"}, {"name", "scope"}, {"value", value}, {"checked", ""}});
    } else {
      out.Void("input", {{"type", "checkbox"}, {"name", "scope"}, {"value", value}});
    }
    out.Text(text);
    out.Close("label");
  };
  // The fieldset is described by the scope-message span, which holds view.ScopeError; aria-live
  // announces it when the panel is replaced.
  out.Open("fieldset", {{"class", "scope-field"}, {"aria-describedby", "scope-message"}});
  out.Element("legend", {}, "Scope");
  out.Element("p", {{"class", "hint"}},
              "Nothing ticked opens the whole library. Tick a product for all its versions, or "
              "some of its versions.");
  for (const docs::Product& p : view.Catalog) {
    out.Open("div", {{"class", "scope-product"}});
    checkbox(p.Name, " " + p.Name + " (all versions)");
    for (const docs::Version& v : p.Versions) checkbox(p.Name + "/" + v.Name, " " + v.Name);
    out.Close("div");
  }
  out.Close("fieldset");
  out.Element("span",
              {{"id", "scope-message"}, {"class", "field-message"}, {"aria-live", "polite"}},
              view.ScopeError);
}

}  // namespace

Result<void> GuestsPanel(Html& out, const GuestsPanelView& view) {
  if (auto err = out.Check()) return Fail(*err);
  AdminPanelStart(out, "guest-panel", "Guest access codes",
                  "A guest code lets people without an account read and search the "
                  "documentation. One code can be given to many people; revoking it ends all "
                  "their sessions at once. Guests never get the API, a profile or any admin page.");

  if (view.Codes.empty()) {
    out.Element("p", {{"class", "hint"}}, "No codes yet.");
    out.Raw("\n");
  } else {
    AdminTableStart(out, "Guest codes",
                    {"Label", "Code", "Scope", "Uses", "Last use", "Status", "Expires", "Created"});
    for (const auto& code : view.Codes) {
      // Each row's status is taken once against view.Now and used for the badge and both buttons.
      const std::string_view status = guestStatus(code, view.Now);
      out.Open("tr");
      out.Element("td", {}, code.Label);
      out.Element("td", {{"class", "mono"}}, code.Code);
      out.Element("td", {{"class", "guest-scope"}}, code.Scope.Describe());
      // With a limit, the cell reads "3 of 10"; without one, it reads just the count.
      out.Element("td", {{"class", "mono"}},
                  code.MaxUses ? fmt::format("{} of {}", code.Uses, *code.MaxUses)
                               : std::to_string(code.Uses));
      out.Open("td");
      useLog(out, code, view.UseLog);
      out.Close("td");
      out.Open("td");
      (void)GuestStatusBadge(out, status);
      out.Close("td");
      out.Element("td", {{"class", "mono"}}, guestExpiry(code));
      out.Element("td", {{"class", "mono"}}, utc(code.CreatedAt, false));
      out.Open("td", {{"class", "actions-cell"}});
      // Only active codes offer a copy link, because the redeem address built from view.Origin and
      // the code works only while the code is active.
      if (status == "active") {
        out.Element("button",
                    {{"type", "button"},
                     {"class", "btn secondary"},
                     {"data-copy-text", services::GuestRedeemURL(view.Origin, code.Code)}},
                    "Copy link");
        out.Text(" ");
      }
      // A used-up code takes no one new, but those who entered with it are still reading.
      if (status == "active" || status == "used-up") {
        // The revoke address holds the code's ID, for example "/admin/guests/12/revoke". The
        // button asks for confirmation, replaces the whole panel with the response and disables
        // itself while the request runs.
        const std::string revoke = "/admin/guests/" + std::to_string(code.ID) + "/revoke";
        out.Element("button",
                    {{"type", "button"},
                     {"class", "btn destructive"},
                     {"hx-post", revoke},
                     {"hx-confirm",
                      "Revoke this code? Everyone who entered with it is logged out at once."},
                     {"hx-target", "#guest-panel"},
                     {"hx-swap", "outerHTML"},
                     {"hx-disabled-elt", "this"}},
                    "Revoke");
      }
      out.Close("td");
      out.Close("tr");
      out.Raw("\n");
    }
    AdminTableEnd(out);
  }

  // The earliest day the date field offers: tomorrow, UTC, like the expiry itself.
  const std::string tomorrow = utc(view.Now + std::chrono::days(1), false);
  // The form posts through htmx and replaces the panel with the response, which can carry field
  // errors or the new code.
  out.Open("form", {{"hx-post", "/admin/guests"},
                    {"hx-target", "#guest-panel"},
                    {"hx-swap", "outerHTML"},
                    {"hx-disabled-elt", "find button"},
                    {"class", "inline-form"}});
  out.Open("label");
  out.Text("Label ");
  // Every field is filled from the view, so a rejected submission keeps what was typed.
  out.Void("input", {{"type", "text"},
                     {"name", "label"},
                     {"value", view.Label},
                     {"required", ""},
                     {"maxlength", "80"},
                     {"placeholder", "Who is it for?"}});
  out.Close("label");
  out.Open("label");
  out.Text("Expires on (UTC) ");
  // min is tomorrow, so the picker offers no day earlier than tomorrow.
  out.Void("input",
           {{"type", "date"}, {"name", "expiresAt"}, {"value", view.ExpiresAt}, {"min", tomorrow}});
  out.Close("label");
  out.Open("label");
  out.Text("Use limit ");
  // The limit may be from 1 to 1000000; left empty, it shows "No limit".
  out.Void("input", {{"type", "number"},
                     {"name", "maxUses"},
                     {"value", view.MaxUses},
                     {"min", "1"},
                     {"max", "1000000"},
                     {"inputmode", "numeric"},
                     {"placeholder", "No limit"},
                     {"aria-describedby", "maxUses-message"}});
  out.Close("label");
  out.Element("span",
              {{"id", "maxUses-message"}, {"class", "field-message"}, {"aria-live", "polite"}},
              view.MaxUsesError);
  out.Open("label", {{"class", "row"}});
  // The Never box keeps its state from the view like the other fields.
  if (view.Never) {
    out.Void("input", {{"type", "checkbox"}, {"name", "never"}, {"value", "1"}, {"checked", ""}});
  } else {
    out.Void("input", {{"type", "checkbox"}, {"name", "never"}, {"value", "1"}});
  }
  out.Text(" Never expires");
  out.Close("label");
  scopeField(out, view);
  out.Element("button", {{"type", "submit"}, {"class", "btn primary"}}, "Create code");
  out.Close("form");
  out.Raw("\n");
  // A general error not tied to one field shows below the form as an alert.
  if (!view.Error.empty()) {
    out.Element("p", {{"class", "field-message"}, {"role", "alert"}}, view.Error);
    out.Raw("\n");
  }
  out.Element("p", {{"class", "hint"}},
              "Dates and times on this page are UTC. A code stays valid through the whole day it "
              "expires on and ends at the following midnight UTC.");
  out.Raw("\n");
  AdminPanelEnd(out);
  return {};
}

// The panel is written first, and its failure is returned without a toast. An empty severity means
// no toast; otherwise the result is Toast's.
Result<void> GuestsPanelWithToast(Html& out, const GuestsPanelView& view, std::string_view severity,
                                  std::string_view text) {
  if (auto done = GuestsPanel(out, view); !done) return done;
  if (severity.empty()) return {};
  return Toast(out, severity, text);
}

// The full page is the Layout frame around the same panel that htmx swaps in later.
Result<void> AdminGuestsPage(Html& out, const Frame& frame, const GuestsPanelView& view) {
  return Layout(out, frame, [&view](Html& o) { return GuestsPanel(o, view); });
}

}  // namespace tessary::web::views
