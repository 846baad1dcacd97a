// Guest access: the access-code page and its redemption under the attempt limit, and the
// administrators' guest-code page with its partial updates.
#include <charconv>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/unicode.h"
#include "http/origin.h"
#include "services/errors.h"
#include "services/guests.h"
#include "services/indexer.h"
#include "services/sessions.h"
#include "services/users.h"
#include "web/context.h"
#include "web/handlers.h"
#include "web/util.h"
#include "web/views/guest.h"

namespace tessary::web {
namespace {

constexpr std::string_view kThrottled = "Too many wrong codes. Try again in a minute.";
constexpr std::string_view kInvalidCode = "That code is not valid, or it has expired.";
// A code is 23 characters; a shared link is cut to this before it is shown again.
constexpr size_t kMaxShownCode = 64;
// A refused label is given back to be corrected, up to this many characters (a label may have 80).
constexpr size_t kMaxKeptLabel = 200;

// The access-code page's URL may carry the code, a secret: no cache keeps the answer, and no
// Referer names the page's address (the origin alone still goes along, so that the form's post
// keeps its Origin header for the origin check).
void guestHeaders(http::ResponseWriter& w) {
  w.Header().Set("Referrer-Policy", "strict-origin");
  w.Header().Set("Cache-Control", "no-store");
}

void renderGuestPage(http::ResponseWriter& w, const http::Request& r, int status,
                     views::GuestPageView view) {
  guestHeaders(w);
  renderStatus(w, r, status, [&view](views::Html& out) { return views::GuestPage(out, view); });
}

// The expiry the creation form asks for: nullopt with no message for "never expires", a time, or
// the message for the administrator.
struct expiryChoice {
  std::optional<core::Time> expires;
  std::string message;
};

expiryChoice parseGuestExpiry(std::string_view date, bool never) {
  if (never && !date.empty()) {
    return {.expires = {}, .message = "choose either an expiry date or never expires, not both"};
  }
  if (never) return {};
  if (date.empty()) return {.expires = {}, .message = "choose an expiry date or never expires"};
  const expiryChoice invalid{.expires = {}, .message = "the expiry date is not valid"};
  if (date.size() != 10 || date[4] != '-' || date[7] != '-') return invalid;
  auto number = [&date](size_t pos, size_t len) -> std::optional<int> {
    int v = 0;
    const char* first = date.data() + pos;
    auto [end, ec] = std::from_chars(first, first + len, v);
    if (ec != std::errc() || end != first + len || *first == '+' || *first == '-') {
      return std::nullopt;
    }
    return v;
  };
  auto y = number(0, 4), m = number(5, 2), d = number(8, 2);
  if (!y || !m || !d) return invalid;
  const std::chrono::year_month_day ymd{std::chrono::year(*y),
                                        std::chrono::month(static_cast<unsigned>(*m)),
                                        std::chrono::day(static_cast<unsigned>(*d))};
  if (!ymd.ok()) return invalid;
  // The code lasts through the whole of that day: it ends at the following midnight UTC. The
  // day count is exact in seconds; a day beyond what a time can hold becomes the latest time,
  // which the guest service refuses with its own message (and a day before it, the earliest).
  const auto end = std::chrono::sys_seconds(std::chrono::sys_days(ymd)) + std::chrono::days(1);
  const auto latest = std::chrono::floor<std::chrono::seconds>(core::Time::max());
  const auto earliest = std::chrono::ceil<std::chrono::seconds>(core::Time::min());
  if (end > latest) return {.expires = core::Time::max(), .message = {}};
  if (end < earliest) return {.expires = core::Time::min(), .message = {}};
  return {.expires = core::Time(end), .message = {}};
}

// `text` with its first character in upper case.
std::string capitalised(std::string text) {
  if (text.empty()) return text;
  const auto [cp, size] = core::DecodeUTF8(text);
  return core::ToUpper(std::string_view(text).substr(0, size)) + text.substr(size);
}

}  // namespace

// ---- The access-code page and redemption --------------------------------------------------------

void Handlers::HandleGuestPage(http::ResponseWriter& w, http::Request& r) {
  guestHeaders(w);
  if (userFromContext(r) != nullptr) return http::Redirect(w, r, "/", 303);
  // A shared link only fills the code in: entering takes the button, so that no page of another
  // site can swap somebody's session for a guest one with a plain link or image.
  std::string code = r.Query().Get("code");
  if (code.size() > kMaxShownCode) code.clear();
  renderGuestPage(
      w, r, 200,
      {.Message = {}, .Next = safeNext(r.Query().Get("next")), .Code = core::ToValidUTF8(code)});
}

void Handlers::HandleGuestRedeem(http::ResponseWriter& w, http::Request& r) {
  guestHeaders(w);
  // Without a session there is no CSRF token to check; the origin check keeps other sites from
  // signing a visitor in with a code of theirs.
  if (!allowOrigin(w, r)) return;
  if (!r.ParseForm()) return http::Error(w, "bad form", 400);
  redeemGuestCode(w, r, r.FormValue("code"), safeNext(r.FormValue("next")));
}

void Handlers::redeemGuestCode(http::ResponseWriter& w, http::Request& r, const std::string& raw,
                               const std::string& next) {
  const std::string key = http::ClientKey(r.RemoteAddr(), forwardedFor(r), TrustedProxies);
  if (!guestAttempts_->allow(key)) {
    Obs->GuestRedemption("throttled");
    core::log::Warn("guest code attempts throttled",
                    {{"remote_addr", r.RemoteAddr()}, {"client_key", key}});
    w.Header().Set("Retry-After", "60");
    return renderGuestPage(w, r, 429,
                           {.Message = std::string(kThrottled), .Next = next, .Code = {}});
  }

  auto code = Guests->Redeem(r.Context(), raw, clientNetwork(r));
  if (!code) {
    if (!code.error().Is(services::ErrNotFound)) {
      return serverError(w, r, "failed to check the code", code.error());
    }
    Obs->GuestRedemption("invalid");
    guestAttempts_->fail(key);
    return renderGuestPage(w, r, 400,
                           {.Message = std::string(kInvalidCode), .Next = next, .Code = {}});
  }

  const std::string userID = code->GuestUserID();
  if (auto user = Users->Upsert(r.Context(), userID, "", code->Label, {}); !user) {
    return serverError(w, r, "failed to start the guest session", user.error());
  }
  auto session = Sessions->CreateGuest(r.Context(), userID, *code);
  if (!session) return serverError(w, r, "failed to start the guest session", session.error());

  // The new session replaces the one the browser held; that one ends rather than lingering.
  if (auto old = sessionIDFromContext(r)) {
    if (auto done = Sessions->Delete(r.Context(), *old); !done) {
      core::log::Error("guest code: failed to end the replaced session", {{"error", done.error()}});
    }
  }
  Obs->GuestRedemption("ok");
  SetSessionCookie(w, session->ID, session->ExpiresAt);
  http::Redirect(w, r, next, 303);
}

// ---- The administrators' guest-code page --------------------------------------------------------

namespace {

// Redemptions listed per code on the page, at most.
constexpr int64_t kShownUses = 10;

// The panel for the current list: redeem links start with the site's public origin when one is
// set, else with the request's own; each code that was used brings its latest redemptions, and
// the catalog the scope checkboxes offer.
Result<views::GuestsPanelView> panelView(const http::Request& r, services::GuestService& guests,
                                         const services::Indexer* indexer,
                                         std::string_view publicOrigin, core::Time now) {
  auto codes = guests.List(r.Context());
  if (!codes) return Fail(codes.error());
  views::GuestsPanelView view{
      .Codes = std::move(*codes),
      .Origin = publicOrigin.empty() ? http::Origin(r) : std::string(publicOrigin),
      .Now = now};
  for (const services::GuestCode& c : view.Codes) {
    if (c.Uses == 0) continue;
    auto uses = guests.Uses(r.Context(), c.ID, kShownUses);
    if (!uses) return Fail(uses.error());
    view.UseLog[c.ID] = std::move(*uses);
  }
  if (indexer != nullptr) {
    if (auto catalog = indexer->Catalog()) view.Catalog = catalog->Products();
  }
  return view;
}

// The use limit typed into the form: none for an empty field; nullopt with `ok` false for
// anything but a whole number from 1 to the largest limit.
std::optional<int64_t> parseUseLimit(std::string_view text, bool& ok) {
  ok = true;
  text = core::TrimSpace(text);
  if (text.empty()) return std::nullopt;
  int64_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size() || n < 1 ||
      n > services::kMaxGuestUses) {
    ok = false;
    return std::nullopt;
  }
  return n;
}

}  // namespace

void Handlers::HandleAdminGuests(http::ResponseWriter& w, http::Request& r) {
  if (requireAdmin(w, r) == nullptr) return;
  auto view = panelView(r, *Guests, Indexer, PublicOrigin, Env->Now());
  if (!view) return serverError(w, r, "failed to load guest codes", view.error());
  const views::Frame f = frame(r, "Guest codes", "admin-guests");
  renderStatus(w, r, 200, [&](views::Html& out) { return views::AdminGuestsPage(out, f, *view); });
}

void Handlers::HandleAdminGuestCreate(http::ResponseWriter& w, http::Request& r) {
  const auth::User* admin = requireAdminPartial(w, r);
  if (admin == nullptr) return;
  if (!r.ParseForm()) {
    return refuseRequest(w, r, 400, "bad form", "The form could not be read.", "danger");
  }
  const std::string label = r.FormValue("label");
  const std::string date = r.FormValue("expiresAt");
  const bool never = !r.FormValue("never").empty();
  const std::vector<std::string> scope = r.Form().All("scope");
  const std::string maxUses = r.FormValue("maxUses");

  // The message, and the field it belongs beside.
  enum class Field { kNone, kScope, kMaxUses } field = Field::kNone;
  auto [expires, message] = parseGuestExpiry(date, never);
  bool limitOK = true;
  const std::optional<int64_t> limit = parseUseLimit(maxUses, limitOK);
  if (message.empty() && !limitOK) {
    message = services::kUseLimitMessage;
    field = Field::kMaxUses;
  }
  if (message.empty()) {
    auto created = Guests->Create(r.Context(),
                                  {.Label = label,
                                   .ExpiresAt = expires,
                                   .Scope = services::AccessScope::FromFormValues(scope),
                                   .MaxUses = limit},
                                  actorOf(r, *admin));
    if (!created && created.error().Is(services::ErrInvalidInput)) {
      message = invalidInputMessage(created.error());
      if (created.error().Is(services::ErrBadScope)) field = Field::kScope;
      if (created.error().Is(services::ErrBadUseLimit)) field = Field::kMaxUses;
    } else if (!created) {
      return failRequest(w, r, "failed to create the guest code", created.error());
    }
  }

  auto loaded = panelView(r, *Guests, Indexer, PublicOrigin, Env->Now());
  if (!loaded) return failRequest(w, r, "failed to load guest codes", loaded.error());
  views::GuestsPanelView& view = *loaded;
  const std::string text = message.empty() ? "Guest code created." : capitalised(message);
  if (!message.empty()) {
    // What was typed stays in the form, so the administrator only corrects it.
    view.Label = firstCodePoints(core::ToValidUTF8(label), kMaxKeptLabel);
    view.ExpiresAt = core::ToValidUTF8(date.substr(0, 10));
    view.Never = never;
    view.MaxUses = core::ToValidUTF8(maxUses.substr(0, 20));
    view.Scope = scope;
    switch (field) {
      case Field::kScope:
        view.ScopeError = text;
        break;
      case Field::kMaxUses:
        view.MaxUsesError = text;
        break;
      case Field::kNone:
        view.Error = text;
        break;
    }
  }
  renderStatus(w, r, message.empty() ? 200 : 400, [&](views::Html& out) {
    return views::GuestsPanelWithToast(out, view, message.empty() ? "info" : "danger", text);
  });
}

void Handlers::HandleAdminGuestRevoke(http::ResponseWriter& w, http::Request& r) {
  const auth::User* admin = requireAdminPartial(w, r);
  if (admin == nullptr) return;
  const std::string idText = r.PathValue("id");
  int64_t id = 0;
  auto [end, ec] = std::from_chars(idText.data(), idText.data() + idText.size(), id);
  if (idText.empty() || ec != std::errc() || end != idText.data() + idText.size()) {
    return refuseRequest(w, r, 404, "404 page not found", "There is no such code.", "warning");
  }

  std::string_view severity = "info";
  std::string_view text = "Guest code revoked.";
  if (auto done = Guests->Revoke(r.Context(), id, actorOf(r, *admin)); !done) {
    if (!done.error().Is(services::ErrNotFound)) {
      return failRequest(w, r, "failed to revoke the guest code", done.error());
    }
    severity = "warning";
    text = "That code was already revoked or no longer exists.";
  }

  auto view = panelView(r, *Guests, Indexer, PublicOrigin, Env->Now());
  if (!view) return failRequest(w, r, "failed to load guest codes", view.error());
  renderStatus(w, r, 200, [&](views::Html& out) {
    return views::GuestsPanelWithToast(out, *view, severity, text);
  });
}

}  // namespace tessary::web
