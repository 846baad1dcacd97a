// What every page handler shares: the frame of the request, and the answers to partial requests
// that meet the login guard or a failure.
#include "core/log.h"
#include "core/unicode.h"
#include "core/url.h"
#include "web/context.h"
#include "web/handlers.h"
#include "web/util.h"
#include "web/views/layout.h"

namespace tessary::web {

// The initial is the first code point of the display name, not its first byte, upper-cased, so a
// multi-byte letter stays whole. An empty name shows "?".
std::optional<views::NavUser> navUserFrom(const auth::User* user) {
  if (user == nullptr) return std::nullopt;
  views::NavUser nav{
      .DisplayName = user->DisplayName, .IsAdmin = user->IsAdmin(), .IsGuest = user->Guest};
  if (user->DisplayName.empty()) {
    nav.Initial = "?";
  } else {
    const auto [cp, size] = core::DecodeUTF8(user->DisplayName);
    nav.Initial = core::ToUpper(std::string_view(user->DisplayName).substr(0, size));
  }
  return nav;
}

// The CSRF token is empty when the request has no session.
views::Frame Handlers::frame(const http::Request& r, std::string title, std::string navKey) const {
  return views::Frame{.Title = std::move(title),
                      .NavKey = std::move(navKey),
                      .CSRFToken = csrfTokenFor(r),
                      .User = navUserFrom(userFromContext(r)),
                      .AboutURL = AboutURL,
                      .Assets = Assets};
}

namespace {

// Sends the browser of a partial request to `location` as a whole page.
void redirectPartial(http::ResponseWriter& w, const std::string& location) {
  // HX-Redirect makes htmx load the location as a whole page, and HX-Reswap none keeps htmx from
  // swapping in the empty 204 body.
  w.Header().Set("HX-Redirect", location);
  w.Header().Set("HX-Reswap", "none");
  w.Header().Set("Cache-Control", "no-store");
  w.WriteHeader(204);
}

}  // namespace

// A full-page request gets requireLogin's answer. A partial request is sent to the login page with
// `next` set to the page the browser is showing, rather than to the partial's own URL.
const auth::User* Handlers::requireLoginPartial(http::ResponseWriter& w,
                                                const http::Request& r) const {
  if (const auth::User* user = userFromContext(r)) return user;
  if (!isPartial(r)) return requireLogin(w, r);
  // The page the request came from, as the browser reports it; this request otherwise.
  std::string page = r.Target();
  // Falls back to the request's own target when the header is missing, cannot be parsed or has an
  // empty path.
  if (auto current = core::URL::Parse(r.Header("HX-Current-URL"));
      current && !current->path.empty()) {
    page = current->RequestURI();
  }
  redirectPartial(w, "/login?next=" + safeNextEscaped(page));
  return nullptr;
}

// A request without a user has already been answered by requireLoginPartial. A signed-in non-admin
// making a partial request is sent to the home page.
const auth::User* Handlers::requireAdminPartial(http::ResponseWriter& w,
                                                const http::Request& r) const {
  const auth::User* user = requireLoginPartial(w, r);
  if (user == nullptr || user->IsAdmin()) return user;
  if (!isPartial(r)) return requireAdmin(w, r);
  redirectPartial(w, "/");
  return nullptr;
}

const auth::User* Handlers::requireMemberPartial(http::ResponseWriter& w,
                                                 const http::Request& r) const {
  const auth::User* user = requireLoginPartial(w, r);
  // Only guests are refused here; members and admins pass.
  if (user == nullptr || !user->Guest) return user;
  if (!isPartial(r)) return requireMember(w, r);
  redirectPartial(w, "/");
  return nullptr;
}

void Handlers::refuseRequest(http::ResponseWriter& w, const http::Request& r, int status,
                             std::string_view message, std::string_view toast,
                             std::string_view severity) const {
  // A full-page request gets a plain-text error. A partial request gets a toast with the status
  // and no swap, and the toast shows `toast` if it is given, else `message`.
  if (!isPartial(r)) return http::Error(w, message, status);
  w.Header().Set("HX-Reswap", "none");
  const std::string text(toast.empty() ? message : toast);
  renderStatus(w, r, status, [&](views::Html& out) { return views::Toast(out, severity, text); });
}

void Handlers::failRequest(http::ResponseWriter& w, const http::Request& r,
                           std::string_view message, const Error& err) const {
  if (!isPartial(r)) return serverError(w, r, message, err);
  // Partial requests skip serverError, so the failure is logged here with the same fields that
  // serverError logs.
  core::log::Error(message, {{"path", r.Path()}, {"method", r.Method()}, {"error", err}});
  w.Header().Set("HX-Reswap", "none");
  const std::string text(message);
  renderStatus(w, r, 500, [&text](views::Html& out) {
    // "search failed" becomes "The server failed: search failed.", and an empty message gives an
    // empty toast.
    return views::Toast(out, "danger", text.empty() ? text : "The server failed: " + text + ".");
  });
}

}  // namespace tessary::web
