// The access guards, the login page, the two login flows and logout.

#include "web/views/login.h"
#include "auth/mock.h"
#include "auth/oidc.h"
#include "core/crypto.h"
#include "core/log.h"
#include "core/url.h"
#include "http/cookie.h"
#include "services/sessions.h"
#include "services/users.h"
#include "web/context.h"
#include "web/handlers.h"
#include "web/util.h"

namespace tessary::web {
namespace {

// Also the max age of the state, verifier and next cookies, so a login left at the provider longer
// than this comes back without them and fails the state check.
constexpr int kStartCookieMaxAge = 300;  // seconds a login may spend at the identity provider

// Every cookie of ours: Path "/", Secure, HttpOnly, SameSite=Lax, no Domain.
http::Cookie cookie(std::string_view name, std::string value) {
  return http::Cookie{.name = std::string(name),
                      .value = std::move(value),
                      .path = "/",
                      .http_only = true,
                      .secure = true,
                      .same_site = http::SameSite::kLax};
}

// Sets a short-lived cookie for the OIDC round trip.
void setStartCookie(http::ResponseWriter& w, std::string_view name, std::string value) {
  http::Cookie c = cookie(name, std::move(value));
  c.max_age = kStartCookieMaxAge;
  http::SetCookie(w, c);
}

// Clears the cookie by sending the same name and attributes again, with an empty value and a
// negative max age.
void clearCookie(http::ResponseWriter& w, std::string_view name) {
  http::Cookie c = cookie(name, "");
  c.max_age = -1;  // "Max-Age=0"
  http::SetCookie(w, c);
}

}  // namespace

// The session cookie lives until the session's own expiry, not for a fixed max age.
void SetSessionCookie(http::ResponseWriter& w, std::string id, core::Time expires) {
  http::Cookie c = cookie(kSessionCookie, std::move(id));
  c.expires = expires;
  http::SetCookie(w, c);
}

// ---- Access guards ------------------------------------------------------------------------------

const auth::User* Handlers::requireLogin(http::ResponseWriter& w, const http::Request& r) const {
  if (const auth::User* user = userFromContext(r)) return user;
  // Without a user, the visitor goes to the login page with the current target as next, so that
  // logging in returns them here. Callers must stop when nullptr comes back, because the redirect
  // is already written.
  http::Redirect(w, r, "/login?next=" + safeNextEscaped(r.Target()), 303);
  return nullptr;
}

const auth::User* Handlers::requireAdmin(http::ResponseWriter& w, const http::Request& r) const {
  const auth::User* user = requireLogin(w, r);
  if (user == nullptr) return nullptr;
  // This builds on requireLogin, so an anonymous visitor goes to login while a signed-in non-admin
  // is sent home.
  if (!user->IsAdmin()) {
    http::Redirect(w, r, "/", 303);
    return nullptr;
  }
  return user;
}

const auth::User* Handlers::requireMember(http::ResponseWriter& w, const http::Request& r) const {
  const auth::User* user = requireLogin(w, r);
  if (user == nullptr) return nullptr;
  // Guests are signed in but are not members, so they go home like non-admins in requireAdmin.
  if (user->Guest) {
    http::Redirect(w, r, "/", 303);
    return nullptr;
  }
  return user;
}

// ---- Login page ---------------------------------------------------------------------------------

void Handlers::HandleLoginPage(http::ResponseWriter& w, http::Request& r) {
  // A signed-in visitor has nothing to do here.
  if (userFromContext(r) != nullptr) return http::Redirect(w, r, "/", 303);
  // OIDC tells the page whether that provider is configured, and next goes through safeNext before
  // it reaches the page.
  views::LoginView view{.Users = auth::MockUsers(Mock),
                        .OIDC = OIDC != nullptr,
                        .Next = safeNext(r.Query().Get("next")),
                        .LoggedOut = !r.Query().Get("loggedout").empty()};
  renderStatus(w, r, 200, [&view](views::Html& out) { return views::LoginPage(out, view); });
}

// ---- OpenID Connect -----------------------------------------------------------------------------

void Handlers::HandleOIDCStart(http::ResponseWriter& w, http::Request& r) {
  if (OIDC == nullptr) return http::NotFound(w, r);
  if (userFromContext(r) != nullptr) return http::Redirect(w, r, "/", 303);

  // 16 random bytes, hex-encoded to 32 characters, tie the callback to this browser through the
  // state cookie.
  auto state = random_(16);
  if (!state) {
    core::log::Error("oidc login: failed to generate state", {{"error", state.error()}});
    return http::Error(w, "failed to start login", 500);
  }
  // 32 random bytes become the PKCE verifier, which is kept in a cookie and handed to AuthCodeURL
  // along with the state.
  auto verifier = random_(32);
  if (!verifier) {
    core::log::Error("oidc login: failed to generate state", {{"error", verifier.error()}});
    return http::Error(w, "failed to start login", 500);
  }
  const std::string state_hex = core::HexEncode(*state);
  const std::string verifier_text = core::Base64URLEncode(*verifier);

  setStartCookie(w, kStateCookie, state_hex);
  setStartCookie(w, kVerifierCookie, verifier_text);
  // next is stored too, because the provider sends the browser back to the callback without it.
  setStartCookie(w, kNextCookie, safeNext(r.Query().Get("next")));

  core::log::Info("oidc login: redirecting to authorization endpoint",
                  {{"remote_addr", r.RemoteAddr()}});
  http::Redirect(w, r, OIDC->AuthCodeURL(state_hex, verifier_text), 303);
}

void Handlers::HandleOIDCCallback(http::ResponseWriter& w, http::Request& r) {
  if (OIDC == nullptr) return http::NotFound(w, r);
  const core::Values& query = r.Query();

  // The provider reports a refusal through an error parameter, which is logged and counted before
  // any cookie is checked.
  if (const std::string err = query.Get("error"); !err.empty()) {
    core::log::Warn("oidc login: provider returned an error",
                    {{"error", err},
                     {"description", query.Get("error_description")},
                     {"remote_addr", r.RemoteAddr()}});
    Obs->Login("oidc", "error");
    return http::Error(w, "oidc login failed", 502);
  }

  // The state from the cookie must equal the one the provider echoes back, which rejects a
  // callback this browser did not start.
  auto state = r.Cookie(kStateCookie);
  // An empty state never matches: the cookie always holds 32 characters when we set it.
  if (!state || state->empty() || *state != query.Get("state")) {
    Obs->Login("oidc", "error");
    core::log::Warn("oidc login: state mismatch", {{"remote_addr", r.RemoteAddr()}});
    return http::Error(w, "invalid state", 400);
  }

  auto verifier = r.Cookie(kVerifierCookie);
  // Without the verifier the code cannot be exchanged, so this is refused like a bad state.
  if (!verifier) {
    core::log::Warn("oidc login: missing pkce verifier cookie", {{"remote_addr", r.RemoteAddr()}});
    return http::Error(w, "invalid state", 400);
  }

  // The round-trip cookies are cleared before the code is exchanged, so they are gone whether the
  // exchange succeeds or not.
  clearCookie(w, kStateCookie);
  clearCookie(w, kVerifierCookie);
  auto next_cookie = r.Cookie(kNextCookie);
  // A missing next cookie means the home page.
  const std::string next = safeNext(next_cookie ? *next_cookie : "/");
  clearCookie(w, kNextCookie);

  // Exchanges the code, together with the verifier, for the user.
  auto user = OIDC->Login(r.Context(), query.Get("code"), *verifier);
  if (!user) {
    Obs->Login("oidc", "error");
    core::log::Error("oidc login: failed",
                     {{"error", user.error()}, {"remote_addr", r.RemoteAddr()}});
    return http::Error(w, "failed to complete oidc login", 502);
  }
  completeLogin(w, r, next, *user);
}

// ---- Mock login ---------------------------------------------------------------------------------

void Handlers::HandlePostMockLogin(http::ResponseWriter& w, http::Request& r) {
  // The mock flow exists only when a mock provider is configured.
  if (Mock == nullptr) return http::NotFound(w, r);
  // A login from another site would sign the visitor in as someone else's account.
  if (!allowOrigin(w, r)) return;
  if (!r.ParseForm()) return http::Error(w, "bad form", 400);

  const std::string sub = r.FormValue("sub");
  // A sub the mock does not know yields no token, and the request gets a 400.
  auto token = Mock->IssueToken(sub);
  if (!token) {
    Obs->Login("mock", "error");
    core::log::Warn("mock login: unknown user", {{"sub", sub}, {"remote_addr", r.RemoteAddr()}});
    return http::Error(w, "unknown mock user", 400);
  }
  // The issued token is then verified to produce the user handed to completeLogin.
  auto user = Mock->Verify(r.Context(), *token);
  if (!user) {
    core::log::Error("mock login: failed to verify token", {{"sub", sub}, {"error", user.error()}});
    return http::Error(w, "failed to verify mock token", 500);
  }
  // Here next comes from the form rather than from a cookie.
  completeLogin(w, r, safeNext(r.FormValue("next")), *user);
}

// ---- Completing a login and logging out ---------------------------------------------------------

void Handlers::completeLogin(http::ResponseWriter& w, http::Request& r, const std::string& next,
                             const auth::User& user) {
  // Used as the provider name on every login metric below.
  const std::string_view label = providerLabel();
  // An unauthorized user gets no session: only the refused login is recorded, and any count of
  // ended sessions is logged.
  if (!user.Authorized()) {
    Obs->Login(label, "denied");
    core::log::Warn("login denied: user not in any recognized group",
                    {{"sub", user.Sub}, {"name", user.DisplayName}, {"groups", user.Groups}});
    // The provider's word is kept: a person it no longer places in a group loses the role of
    // their tokens and every open session now, not at a login that will never succeed.
    if (auto ended = Users->RecordRefusedLogin(r.Context(), user.Sub, user.Email, user.DisplayName,
                                               user.Groups);
        !ended) {
      core::log::Error("login: failed to record the refused login",
                       {{"sub", user.Sub}, {"name", user.DisplayName}, {"error", ended.error()}});
    } else if (*ended > 0) {
      core::log::Info("sessions ended: the identity provider removed every recognized group",
                      {{"sub", user.Sub}, {"name", user.DisplayName}, {"count", *ended}});
    }
    // Answers 403 with the no-role page even if recording the refusal failed.
    return renderStatus(w, r, 403, [](views::Html& out) { return views::NoRolePage(out); });
  }

  // Saves or updates the user's profile and groups, and a failure stops the login with a 500
  // before any session exists.
  auto stored = Users->Upsert(r.Context(), user.Sub, user.Email, user.DisplayName, user.Groups);
  if (!stored) {
    Obs->Login(label, "error");
    core::log::Error("login: failed to save user",
                     {{"sub", user.Sub}, {"name", user.DisplayName}, {"error", stored.error()}});
    return http::Error(w, "failed to save user", 500);
  }
  // The person's other sessions take the roles of this login too: a role taken away at the
  // provider is gone everywhere.
  if (auto refreshed = Sessions->RefreshGroups(r.Context(), user.Sub, user.Groups); !refreshed) {
    // A failed refresh is only logged, and the login goes on.
    core::log::Error("login: failed to refresh the roles of other sessions",
                     {{"sub", user.Sub}, {"error", refreshed.error()}});
  }

  // The new session carries this login's groups.
  auto session = Sessions->Create(r.Context(), user.Sub, user.Groups);
  if (!session) {
    Obs->Login(label, "error");
    core::log::Error("login: failed to create session",
                     {{"sub", user.Sub}, {"name", user.DisplayName}, {"error", session.error()}});
    return http::Error(w, "failed to create session", 500);
  }
  // The new session replaces the one the browser held (perhaps someone else's); that one ends
  // rather than lingering.
  if (auto old = sessionIDFromContext(r)) {
    if (auto done = Sessions->Delete(r.Context(), *old); !done) {
      // A failure here leaves the old session alive but does not stop the login.
      core::log::Error("login: failed to end the replaced session", {{"error", done.error()}});
    }
  }

  Obs->Login(label, "ok");
  core::log::Info("login succeeded", {{"sub", user.Sub},
                                      {"name", user.DisplayName},
                                      {"email", user.Email},
                                      {"groups", user.Groups}});
  // The cookie is set before the redirect, so the browser stores it with the 303.
  SetSessionCookie(w, session->ID, session->ExpiresAt);
  http::Redirect(w, r, next, 303);
}

void Handlers::HandleLogout(http::ResponseWriter& w, http::Request& r) {
  // Without a session id, only the cookie is cleared.
  if (auto id = sessionIDFromContext(r)) {
    if (const auth::User* user = userFromContext(r)) {
      core::log::Info("logout", {{"sub", user->Sub}, {"name", user->DisplayName}});
    }
    // Sessions may be absent, in which case nothing is deleted on the server.
    if (Sessions != nullptr) {
      if (auto done = Sessions->Delete(r.Context(), *id); !done) {
        core::log::Error("logout: failed to delete session", {{"error", done.error()}});
      }
    }
  }
  // The cookie is cleared even when deleting the session failed.
  clearCookie(w, kSessionCookie);
  // loggedout=1 sets LoggedOut on the login page's view.
  http::Redirect(w, r, "/login?loggedout=1", 303);
}

}  // namespace tessary::web
