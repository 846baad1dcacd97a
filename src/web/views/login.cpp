/*
 * Renders the pages that stand outside the site frame. CardPage writes a whole document around one
 * titled window and hands the window's body to a Content callback. LoginPage and NoRolePage each
 * fill that body through a lambda, and both end with the link line that CardHint writes. Every
 * piece goes straight into the shared Html writer, so the calls in CardPage must run in the order
 * written for the elements to nest.
 */
#include "web/views/login.h"

#include "core/url.h"

namespace tessary::web::views {

// Text and link are written as separate nodes, so `lead` needs its own trailing space: "No
// account? " plus "Enter an access code" plus "." gives the full sentence.
void CardHint(Html& out, std::string_view lead, std::string_view href, std::string_view link) {
  out.Open("p", {{"class", "hint"}});
  out.Text(lead);
  out.Element("a", {{"class", "link"}, {"href", href}}, link);
  out.Text(".");
  out.Close("p");
  out.Raw("\n");
}

Result<void> CardPage(Html& out, std::string_view title, std::string_view heading,
                      const Content& body) {
  // A render that was already cancelled is reported before anything is written.
  if (auto err = out.Check()) return Fail(*err);
  DocumentStart(out, title);
  // This adds the stylesheet to the head that DocumentStart leaves open, and then closes the head.
  // The address is the plain static path, not one built through an AssetURL.
  out.Void("link", {{"rel", "stylesheet"}, {"href", "/static/css/app.css"}});
  out.Raw("\n");
  out.Close("head");
  out.Raw("\n");
  out.Open("body");
  out.Raw("\n");
  out.Open("main");
  out.Raw("\n");
  out.Open("div", {{"class", "login-card window"}});
  out.Raw("\n");
  out.Open("div", {{"class", "window-title"}});
  out.Element("h1", {}, heading);
  out.Close("div");
  out.Raw("\n");
  out.Open("div", {{"class", "window-body"}});
  out.Raw("\n");
  // A failing body ends the render at once and its failure is returned, leaving the window, main
  // and document unclosed.
  if (auto done = body(out); !done) return done;
  out.Close("div");
  out.Raw("\n");
  out.Close("div");
  out.Raw("\n");
  out.Close("main");
  out.Raw("\n");
  DocumentEnd(out);
  return {};
}

Result<void> LoginPage(Html& out, const LoginView& view) {
  return CardPage(out, "Log in", "Log in", [&view](Html& card) -> Result<void> {
    if (view.LoggedOut) {
      card.Open("p", {{"class", "notice info"}, {"role", "status"}});
      card.Element("span", {{"aria-hidden", "true"}}, "✓");
      card.Text(" You have been logged out.");
      card.Close("p");
      card.Raw("\n");
    }

    // Each block here is independent. With both OIDC and mock users the card shows both, and with
    // neither it shows only the access-code hint.
    if (view.OIDC) {
      card.Element("p", {}, "Log in with your account to read and search the documentation.");
      card.Raw("\n");
      // Next is query-escaped so that its own ? or & characters cannot split the return address
      // from the parameter.
      const std::string href = SafeURL("/login/oidc?next=" + core::QueryEscape(view.Next));
      card.Element("a", {{"class", "btn primary"}, {"href", href}}, "Log in");
      card.Raw("\n");
    }

    if (!view.Users.empty()) {
      card.Element("p", {}, "Development mock login — pick a fixture user to sign in as.");
      card.Raw("\n");
      card.Open("div", {{"class", "mock-user-list"}});
      card.Raw("\n");
      // Each fixture user gets a form of its own, so the button pressed posts only that user's sub
      // together with the return path.
      for (const auto& user : view.Users) {
        card.Open("form", {{"method", "post"}, {"action", "/login/mock"}});
        card.Void("input", {{"type", "hidden"}, {"name", "sub"}, {"value", user.Sub}});
        card.Void("input", {{"type", "hidden"}, {"name", "next"}, {"value", view.Next}});
        card.Open("div", {{"class", "mock-user-row"}});
        card.Open("span", {{"class", "mock-user-who"}});
        card.Element("strong", {}, user.DisplayName);
        card.Element("small", {{"class", "mono"}}, user.Email);
        card.Close("span");
        card.Element("button", {{"type", "submit"}, {"class", "btn primary"}}, "Log in");
        card.Close("div");
        card.Close("form");
        card.Raw("\n");
      }
      card.Close("div");
      card.Raw("\n");
    }

    CardHint(card, "No account? ", "/guest", "Enter an access code");
    return {};
  });
}

Result<void> NoRolePage(Html& out) {
  return CardPage(out, "No access", "No access", [](Html& card) -> Result<void> {
    card.Open("p", {{"class", "notice warning"}, {"role", "alert"}});
    card.Text("You are signed in, but your account isn't a member of any recognized group.");
    card.Close("p");
    card.Raw("\n");
    card.Element("p", {},
                 "Ask an administrator of your identity provider to add you to a group that may "
                 "read the documentation, then log in again.");
    card.Raw("\n");
    card.Element("a", {{"class", "btn primary"}, {"href", "/login"}}, "Back to log in");
    card.Raw("\n");
    CardHint(card, "Have an access code? ", "/guest", "Enter it");
    return {};
  });
}

}  // namespace tessary::web::views
