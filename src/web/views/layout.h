// The page frame and the small components every page shares: toasts, the not-found page, the
// save-status placeholder and the role badge.
//
//   Frame f{.Title = "Search", .NavKey = "search", .CSRFToken = token, .User = nav};
//   Layout(out, f, [&](Html& o) { return SearchPage(o, view); });
//
// Components are functions of their data; they are safe to call from any thread.
#pragma once

#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/timefmt.h"
#include "web/views/html_writer.h"

namespace tessary::web::views {

// A component: writes itself, fails only when the render was cancelled.
using Content = std::function<Result<void>(Html&)>;

// The signed-in person as the app bar shows them.
struct NavUser {
  std::string Initial;  // first code point of the display name, upper case; "?" when empty
  std::string DisplayName;
  bool IsAdmin = false;
  bool IsGuest = false;
};

// Maps a path of the static tree ("css/app.css") to the address a page links it with (a
// content-hash address that may be cached for good). Absent: "/static/" + path.
using AssetURL = std::function<std::string(std::string_view path)>;

// What the frame needs beside the content.
struct Frame {
  std::string Title;   // " · tessary" is appended
  std::string NavKey;  // "docs", "search", "admin-index", "admin-guests" or "profile"
  std::string CSRFToken;
  std::optional<NavUser> User;
  std::string AboutURL;  // the "About Me" link; not shown when empty
  AssetURL Assets;
  std::string SkipTo = "main";  // the id the skip link leads to (the page's text)
  std::string Canonical;        // the page's canonical address (rel="canonical"); "" for none
};

// The static address of `path` through `assets` (or the plain "/static/" address).
std::string StaticURL(const AssetURL& assets, std::string_view path);

// The configuration of the partial-update library the frame writes into its head (the
// "htmx-config" meta element): 204 answers are not swapped, every other answer is; no indicator
// style is injected, nothing is evaluated, and no page is kept in the history cache.
inline constexpr std::string_view kHTMXConfig =
    R"({"responseHandling":[{"code":"204","swap":false},{"code":"[23]..","swap":true},)"
    R"({"code":"[45]..","swap":true}],"includeIndicatorStyles":false,)"
    R"("allowEval":false,"allowScriptTags":false,"historyCacheSize":0,"selfRequestsOnly":true})";

// A notification a fragment carries: "info", "warning" or "danger", and its text.
struct ToastMessage {
  std::string Severity;
  std::string Text;
};

// The whole document: head, app bar, `content` in main, and the empty toast region.
Result<void> Layout(Html& out, const Frame& frame, const Content& content);

// The start every whole document shares: the doctype, the html element (lang "en") and, in its
// head, the character set, the viewport, an empty icon and the title `title` + " · tessary".
// The head stays open for what the page adds to it.
void DocumentStart(Html& out, std::string_view title);

// The end every whole document shares: closes the body and the html element.
void DocumentEnd(Html& out);

// An out-of-band addition to the toast region: a toast of `severity` ("info", "warning",
// "danger"; anything else shows the check mark) with `text`.
Result<void> Toast(Html& out, std::string_view severity, std::string_view text);

// `t` in UTC as "YYYY-MM-DD", or with `clock` as "YYYY-MM-DD HH:MM UTC" (never the server's
// local zone).
std::string utc(core::Time t, bool clock);

// The frame around the not-found window (title "Not found", key "docs").
Result<void> NotFoundPage(Html& out, Frame frame);

// The save-status placeholder, and with a time the toast "Saved at HH:MM:SS" (local time).
Result<void> SettingsStatus(Html& out, std::optional<core::Time> saved);

// The hint over a wide table that narrow screens show: its last columns are off to the side.
void TableScrollHint(Html& out);

// An administration panel that partial updates replace: section#`id`.window with its title bar
// (h1 `title`) and body, opened by a hint paragraph. AdminPanelEnd closes it.
void AdminPanelStart(Html& out, std::string_view id, std::string_view title, std::string_view hint);
void AdminPanelEnd(Html& out);
// An administration table in its scroll region (named `label`, with the phone hint above it):
// the head with `columns` and a last column of actions named for screen readers only, then the
// body, open for the rows. AdminTableEnd closes it.
void AdminTableStart(Html& out, std::string_view label,
                     std::initializer_list<std::string_view> columns);
void AdminTableEnd(Html& out);

// "Admin" with a shield for an administrator, else "Reader".
Result<void> RoleBadge(Html& out, bool admin);

}  // namespace tessary::web::views
