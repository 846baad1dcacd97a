#include "web/views/login.h"

#include "core/url.h"

namespace tessary::web::views {

Result<void> CardPage(Html& out, std::string_view title, std::string_view heading,
                      const Content& body) {
  if (auto err = out.Check()) return Fail(*err);
  DocumentStart(out, title);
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
  return CardPage(out, "Log in", "Log in", [&view](Html& out) -> Result<void> {
    if (view.LoggedOut) {
      out.Open("p", {{"class", "notice info"}, {"role", "status"}});
      out.Element("span", {{"aria-hidden", "true"}}, "✓");
      out.Text(" You have been logged out.");
      out.Close("p");
      out.Raw("\n");
    }

    if (view.OIDC) {
      out.Element("p", {}, "Log in with your account to read and search the documentation.");
      out.Raw("\n");
      const std::string href = SafeURL("/login/oidc?next=" + core::QueryEscape(view.Next));
      out.Element("a", {{"class", "btn primary"}, {"href", href}}, "Log in");
      out.Raw("\n");
    }

    if (!view.Users.empty()) {
      out.Element("p", {}, "Development mock login — pick a fixture user to sign in as.");
      out.Raw("\n");
      out.Open("div", {{"class", "mock-user-list"}});
      out.Raw("\n");
      for (const auto& user : view.Users) {
        out.Open("form", {{"method", "post"}, {"action", "/login/mock"}});
        out.Void("input", {{"type", "hidden"}, {"name", "sub"}, {"value", user.Sub}});
        out.Void("input", {{"type", "hidden"}, {"name", "next"}, {"value", view.Next}});
        out.Open("div", {{"class", "mock-user-row"}});
        out.Open("span", {{"class", "mock-user-who"}});
        out.Element("strong", {}, user.DisplayName);
        out.Element("small", {{"class", "mono"}}, user.Email);
        out.Close("span");
        out.Element("button", {{"type", "submit"}, {"class", "btn primary"}}, "Log in");
        out.Close("div");
        out.Close("form");
        out.Raw("\n");
      }
      out.Close("div");
      out.Raw("\n");
    }

    out.Open("p", {{"class", "hint"}});
    out.Text("No account? ");
    out.Element("a", {{"class", "link"}, {"href", "/guest"}}, "Enter an access code");
    out.Text(".");
    out.Close("p");
    out.Raw("\n");
    return {};
  });
}

}  // namespace tessary::web::views
