/*
 * Builds the site frame and the shared admin pieces. Layout writes a whole document: DocumentStart
 * opens it and the head, and Layout adds fonts, styles, the CSRF and htmx meta tags and the
 * scripts. It then writes the body with the app bar, the caller's content inside main, an empty
 * toast region and the shortcuts dialog, and DocumentEnd closes it. Toast writes a fragment that
 * htmx appends into that region from a partial response. AdminPanelStart and AdminTableStart leave
 * elements open that AdminPanelEnd and AdminTableEnd close, so each Start needs its End, in order.
 */
#include "web/views/layout.h"

#include <chrono>
#include <ctime>

#include <fmt/format.h>

namespace tessary::web::views {

std::string StaticURL(const AssetURL& assets, std::string_view path) {
  // A configured asset mapper decides the whole URL; without one, "css/app.css" becomes
  // "/static/css/app.css".
  if (assets) return assets(path);
  return "/static/" + std::string(path);
}

namespace {

struct sectionLink {
  std::string_view text;
  std::string_view href;
  std::string_view key;
  bool adminOnly;
};

// The order here is the order in the nav. Admin-only entries are dropped for everyone else, and
// key is matched against Frame::NavKey to mark the current one.
constexpr sectionLink kSections[] = {
    {"Documentation", "/", "docs", false},
    {"Search", "/search", "search", false},
    {"Index", "/admin/index", "admin-index", true},
    {"Guests", "/admin/guests", "admin-guests", true},
    {"People", "/admin/people", "admin-people", true},
    {"Audit", "/admin/audit", "admin-audit", true},
    {"Links", "/admin/links", "admin-links", true},
    {"Synonyms", "/admin/synonyms", "admin-synonyms", true},
    {"Analytics", "/admin/analytics", "admin-analytics", true},
};

void toastIcon(Html& out, std::string_view severity) {
  // Any severity other than danger or warning, info included, gets the check mark, drawn with a
  // thicker stroke.
  const bool check = severity != "danger" && severity != "warning";
  out.Raw(
      "<svg width=\"16\" height=\"16\" viewBox=\"0 0 24 24\" fill=\"none\" "
      "aria-hidden=\"true\" stroke=\"currentColor\" stroke-width=\"");
  out.Raw(check ? "2.5" : "2");
  out.Raw("\" stroke-linecap=\"round\" stroke-linejoin=\"round\">");
  if (severity == "danger") {
    out.Raw(
        "<circle cx=\"12\" cy=\"12\" r=\"9\"></circle>"
        "<path d=\"M9.5 9.5 14.5 14.5M14.5 9.5 9.5 14.5\"></path>");
  } else if (severity == "warning") {
    out.Raw("<path d=\"M12 3 2 21h20L12 3z\"></path><path d=\"M12 10v4M12 17h.01\"></path>");
  } else {
    out.Raw("<path d=\"M20 6 9 17l-5-5\"></path>");
  }
  out.Raw("</svg>");
}

// The light/dark switch of the app bar; site.js shows it and remembers the choice.
void themeToggle(Html& out) {
  out.Open("button", {{"type", "button"},
                      {"class", "theme-toggle"},
                      {"data-theme-toggle", ""},
                      {"aria-pressed", "false"},
                      {"aria-label", "Dark theme"},
                      {"title", "Dark theme"}});
  out.Raw(
      "<svg width=\"18\" height=\"18\" viewBox=\"0 0 24 24\" fill=\"none\" "
      "aria-hidden=\"true\" stroke=\"currentColor\" stroke-width=\"2\" "
      "stroke-linecap=\"round\" stroke-linejoin=\"round\">"
      "<path d=\"M21 12.8A9 9 0 1 1 11.2 3a7 7 0 0 0 9.8 9.8z\"></path></svg>");
  out.Close("button");
  out.Raw("\n");
}

struct shortcut {
  std::string_view keys;
  std::string_view what;
};

constexpr shortcut kShortcuts[] = {
    {"/", "Search (from any page)"},
    {"Ctrl K", "Search (⌘ K on a Mac)"},
    {"↓ ↑", "Move through the search hits"},
    {"Enter", "Open the hit"},
    {"Esc", "Clear the search box, close this window"},
    {"?", "Show these shortcuts"},
};

// The keyboard help that "?" opens (site.js).
void shortcutsDialog(Html& out) {
  out.Open("dialog",
           {{"id", "shortcuts"}, {"class", "shortcuts"}, {"aria-labelledby", "shortcuts-title"}});
  out.Element("h2", {{"id", "shortcuts-title"}}, "Keyboard shortcuts");
  out.Open("dl");
  for (const shortcut& s : kShortcuts) {
    out.Open("div");
    out.Open("dt");
    std::string_view keys = s.keys;
    // Each space-separated part becomes its own kbd with a space between: "Ctrl K" gives two, and
    // "/" gives one, from the line after the loop.
    for (size_t sp; (sp = keys.find(' ')) != std::string_view::npos; keys.remove_prefix(sp + 1)) {
      out.Element("kbd", {}, keys.substr(0, sp));
      out.Text(" ");
    }
    out.Element("kbd", {}, keys);
    out.Close("dt");
    out.Element("dd", {}, s.what);
    out.Close("div");
  }
  out.Close("dl");
  // A form with method dialog closes the dialog without sending a request.
  out.Open("form", {{"method", "dialog"}});
  out.Element("button", {{"type", "submit"}, {"class", "btn secondary"}}, "Close");
  out.Close("form");
  out.Close("dialog");
  out.Raw("\n");
}

}  // namespace

Result<void> Layout(Html& out, const Frame& frame, const Content& content) {
  if (auto err = out.Check()) return Fail(*err);
  const auto asset = [&](std::string_view path) { return StaticURL(frame.Assets, path); };

  // DocumentStart leaves head open so the lines below can add to it.
  DocumentStart(out, frame.Title);
  for (std::string_view font :
       {"fonts/cantarell/Cantarell-Regular.woff2", "fonts/cantarell/Cantarell-Bold.woff2"}) {
    // Both font files are preloaded so text can use them without waiting for the stylesheet to
    // request them. Font preloads must be crossorigin to be reused.
    out.Void("link", {{"rel", "preload"},
                      {"href", asset(font)},
                      {"as", "font"},
                      {"type", "font/woff2"},
                      {"crossorigin", "anonymous"}});
  }
  out.Raw("\n");
  out.Void("link", {{"rel", "stylesheet"}, {"href", asset("css/app.css")}});
  out.Void("link", {{"rel", "stylesheet"}, {"href", asset("css/highlight.css")}});
  out.Raw("\n");
  // A canonical link is written only when the frame names one.
  if (!frame.Canonical.empty()) {
    out.Void("link", {{"rel", "canonical"}, {"href", SafeURL(frame.Canonical)}});
  }
  out.Void("meta", {{"name", "csrf-token"}, {"content", frame.CSRFToken}});
  out.Void("meta", {{"name", "htmx-config"}, {"content", kHTMXConfig}});
  out.Raw("\n");
  // The theme is set before the first paint, so that a dark page never flashes light.
  out.Element("script", {{"src", asset("js/theme.js")}}, "");
  out.Element("script", {{"src", asset("htmx.js")}}, "");
  out.Raw("\n");
  // Deferred scripts run after parsing, in the order listed.
  for (std::string_view script : {"js/toast.js", "js/copy-link.js", "js/hl.js", "js/site.js"}) {
    out.Element("script", {{"src", asset(script)}, {"defer", ""}}, "");
  }
  out.Raw("\n");
  out.Close("head");
  out.Raw("\n");

  // Every htmx request from inside body carries the token as an X-CSRF-Token header. Attr escapes
  // the JSON's quotes, which the browser restores when it reads the attribute.
  const std::string headers = "{\"X-CSRF-Token\":\"" + frame.CSRFToken + "\"}";
  out.Open("body", {{"hx-headers", headers}});
  out.Raw("\n");
  out.Element("a", {{"class", "skip-link"}, {"href", "#" + frame.SkipTo}}, "Skip to content");
  out.Raw("\n");
  out.Open("header", {{"class", "appbar"}});
  out.Open("div", {{"class", "appbar-inner"}});
  out.Raw("\n");
  out.Element("a", {{"class", "brand"}, {"href", "/"}}, "Calvorra | TESSARY");
  out.Raw("\n");
  out.Element("div", {{"class", "spacer"}}, "");
  out.Raw("\n");
  out.Open("nav", {{"aria-label", "Sections"}});
  bool first = true;
  // Separates links with one space and marks only the link whose key equals frame.NavKey; the
  // others get an empty class.
  auto link = [&](std::string_view text, std::string_view href, std::string_view key) {
    if (!first) out.Text(" ");
    first = false;
    out.Element("a", {{"class", frame.NavKey == key ? "current" : ""}, {"href", SafeURL(href)}},
                text);
  };
  // The About link comes first and appears only when an address is configured; it goes through
  // SafeURL like the section links.
  if (!frame.AboutURL.empty()) link("About Me", frame.AboutURL, "about-me");
  // Admin sections need a signed-in user with IsAdmin; with no user, only the public sections
  // show.
  const bool admin = frame.User && frame.User->IsAdmin;
  for (const auto& s : kSections) {
    if (!s.adminOnly || admin) link(s.text, s.href, s.key);
  }
  out.Close("nav");
  out.Raw("\n");
  themeToggle(out);
  if (frame.User) {
    // A guest gets a badge with its display name instead of the avatar link to /profile.
    if (frame.User->IsGuest) {
      out.Element("span",
                  {{"class", "badge untracked"}, {"title", "Signed in with an access code"}},
                  "Guest: " + frame.User->DisplayName);
    } else {
      out.Element("a",
                  {{"class", "avatar"}, {"href", "/profile"}, {"title", frame.User->DisplayName}},
                  frame.User->Initial);
    }
    out.Text(" ");
    // Logging out is a POST that carries the token as a form field, since a plain form submission
    // does not send htmx headers.
    out.Open("form", {{"method", "post"}, {"action", "/logout"}, {"class", "logout-form"}});
    out.Void("input", {{"type", "hidden"}, {"name", "csrf_token"}, {"value", frame.CSRFToken}});
    out.Element("button", {{"type", "submit"}, {"class", "btn secondary"}}, "Log out");
    out.Close("form");
    out.Raw("\n");
  }
  out.Close("div");
  out.Close("header");
  out.Raw("\n");
  // tabindex -1 lets main take focus from script or the skip link without joining the tab order.
  out.Open("main", {{"id", "main"}, {"tabindex", "-1"}});
  out.Raw("\n");
  // A failing content returns its error as is, and nothing after it is written.
  if (auto done = content(out); !done) return done;
  out.Raw("\n");
  out.Close("main");
  out.Raw("\n");
  out.Element("div",
              {{"id", "toast-region"},
               {"class", "toast-region"},
               {"role", "status"},
               {"aria-live", "polite"}},
              "");
  out.Raw("\n");
  shortcutsDialog(out);
  DocumentEnd(out);
  return {};
}

void DocumentStart(Html& out, std::string_view title) {
  out.Raw("<!doctype html>\n");
  out.Open("html", {{"lang", "en"}});
  out.Open("head");
  out.Raw("\n");
  out.Void("meta", {{"charset", "utf-8"}});
  out.Void("meta", {{"name", "viewport"}, {"content", "width=device-width, initial-scale=1"}});
  out.Void("link", {{"rel", "icon"}, {"href", "data:,"}});
  out.Raw("\n");
  // Every title ends with " · tessary".
  out.Element("title", {}, std::string(title) + " · tessary");
  out.Raw("\n");
}

void DocumentEnd(Html& out) {
  out.Close("body");
  out.Raw("\n");
  out.Close("html");
  out.Raw("\n");
}

Result<void> Toast(Html& out, std::string_view severity, std::string_view text) {
  if (auto err = out.Check()) return Fail(*err);
  // hx-swap-oob with beforeend makes htmx append the toast to the page's existing #toast-region
  // instead of replacing it.
  out.Open("div", {{"id", "toast-region"}, {"hx-swap-oob", "beforeend"}});
  // The severity is also the toast's class, e.g. "toast danger".
  out.Open("div", {{"class", "toast " + std::string(severity)}});
  toastIcon(out, severity);
  out.Text(text);
  out.Close("div");
  out.Close("div");
  return {};
}

// Frame is taken by value, so the title and nav key set here do not reach the caller.
Result<void> NotFoundPage(Html& out, Frame frame) {
  frame.Title = "Not found";
  frame.NavKey = "docs";
  return Layout(out, frame, [](Html& o) -> Result<void> {
    o.Open("div", {{"class", "window"}});
    o.Open("div", {{"class", "window-title"}});
    o.Element("h1", {}, "Page not found");
    o.Close("div");
    o.Open("div", {{"class", "window-body"}});
    o.Element("p", {}, "This page does not exist (it may have been removed or renamed).");
    o.Open("p");
    o.Element("a", {{"class", "btn primary"}, {"href", "/"}}, "Back to the documentation");
    o.Text(" ");
    o.Element("a", {{"class", "btn secondary"}, {"href", "/search"}}, "Search");
    o.Close("p");
    o.Close("div");
    o.Close("div");
    return {};
  });
}

Result<void> SettingsStatus(Html& out, std::optional<core::Time> saved) {
  if (auto err = out.Check()) return Fail(*err);
  out.Element("span", {{"id", "form-save-status"}}, "");
  out.Text(" ");
  // Without a save, only the empty status span and a space are written.
  if (!saved) return {};
  // Unlike utc below, the saved time is shown in the server process's local time zone, as "Saved
  // at HH:MM:SS".
  const std::time_t t = std::chrono::system_clock::to_time_t(*saved);
  std::tm local{};
  localtime_r(&t, &local);
  return Toast(
      out, "info",
      fmt::format("Saved at {:02}:{:02}:{:02}", local.tm_hour, local.tm_min, local.tm_sec));
}

void TableScrollHint(Html& out) {
  out.Element("p", {{"class", "hint scroll-hint"}},
              "Scroll the table sideways to see every column →");
}

void AdminPanelStart(Html& out, std::string_view id, std::string_view title,
                     std::string_view hint) {
  // The section id is what partial updates target, as #index-health does.
  out.Open("section", {{"id", id}, {"class", "window"}});
  out.Raw("\n");
  out.Open("div", {{"class", "window-title"}});
  out.Element("h1", {}, title);
  out.Close("div");
  out.Raw("\n");
  out.Open("div", {{"class", "window-body"}});
  out.Raw("\n");
  out.Element("p", {{"class", "hint"}}, hint);
  out.Raw("\n");
}

void AdminPanelEnd(Html& out) {
  // Closes the window-body div and the section that AdminPanelStart opened.
  out.Close("div");
  out.Raw("\n");
  out.Close("section");
}

void AdminTableStart(Html& out, std::string_view label,
                     std::initializer_list<std::string_view> columns) {
  // Every row must end with one more cell than columns has, for the hidden Actions header written
  // after them.
  TableScrollHint(out);
  out.Open(
      "div",
      {{"class", "table-scroll"}, {"tabindex", "0"}, {"role", "region"}, {"aria-label", label}});
  out.Open("table", {{"class", "admin-table"}});
  out.Open("thead");
  out.Open("tr");
  for (std::string_view h : columns) out.Element("th", {{"scope", "col"}}, h);
  out.Open("th", {{"scope", "col"}});
  out.Element("span", {{"class", "visually-hidden"}}, "Actions");
  out.Close("th");
  out.Close("tr");
  out.Close("thead");
  out.Raw("\n");
  // tbody is left open for the caller's rows until AdminTableEnd.
  out.Open("tbody");
}

void AdminTableEnd(Html& out) {
  out.Close("tbody");
  out.Close("table");
  out.Close("div");
  out.Raw("\n");
}

Result<void> RoleBadge(Html& out, bool admin) {
  if (auto err = out.Check()) return Fail(*err);
  if (admin) {
    // A drawn shield: the symbol character is missing from common fonts.
    out.Open("span", {{"class", "badge admin"}});
    out.Raw(
        "<svg width=\"12\" height=\"12\" viewBox=\"0 0 24 24\" fill=\"currentColor\" "
        "aria-hidden=\"true\"><path d=\"M12 2 4 5v6c0 5 3.4 9.4 8 11 4.6-1.6 8-6 8-11V5l-8-3z\">"
        "</path></svg>");
    out.Text("Admin");
    out.Close("span");
  } else {
    out.Element("span", {{"class", "badge untracked"}}, "Reader");
  }
  return {};
}

std::string utc(core::Time t, bool clock) {
  const std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  // tm_year counts from 1900 and tm_mon from 0, hence the corrections. The result is YYYY-MM-DD,
  // with " HH:MM UTC" appended when clock is set.
  std::string out = fmt::format("{:04}-{:02}-{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
  if (clock) out += fmt::format(" {:02}:{:02} UTC", tm.tm_hour, tm.tm_min);
  return out;
}

}  // namespace tessary::web::views
