// Handlers: the website's handler set, and the middleware every website route passes.
//
// One Handlers is built at start by NewHandlers from the services it uses and is read-only
// afterwards, so its methods are safe to call from any number of request threads at once. The
// route handlers are its methods; the App binds them to routes:
//
//   auto web = web::NewHandlers({.Sessions = &sessions, .Users = &users, .Mock = mock.get(),
//                                .Obs = &metrics, .BaseContext = root});
//   web::Handlers& h = **web;
//   auto wrap = [&h](http::Handler x) { return h.SessionMiddleware(h.CSRFMiddleware(x)); };
//   mux.Handle("GET /login", wrap(h.Bind(&web::Handlers::HandleLoginPage)));
//   mux.Handle("POST /login/mock",
//              h.SessionMiddleware(h.Bind(&web::Handlers::HandlePostMockLogin)));
//
// Sessions: the browser holds only the session id in the cookie "tessary_session"; the session
// middleware looks it up and puts the user and the session id into the request (context.h).
// CSRF: every request other than GET, HEAD and OPTIONS must come from our own origin, carry a
// session and the session's token (an HMAC of the session id under a secret drawn at start and
// kept only in memory, so tokens die with the process). The pages read the token with
// csrfTokenFor and write it into their forms and request headers.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "auth/auth.h"
#include "core/context.h"
#include "core/env.h"
#include "core/error.h"
#include "http/client_ip.h"
#include "http/request.h"
#include "http/response.h"
#include "obs/observer.h"
#include "services/audit.h"
#include "web/ratelimit.h"
#include "web/views/layout.h"

namespace tessary::services {
class SessionService;
class UserService;
class TokenService;
class GuestService;
class PeopleService;
class AuditService;
class Indexer;
class PageService;
class VersionService;
class IndexReport;
class SynonymService;
class SearchLog;
}  // namespace tessary::services
namespace tessary::search {
class Index;
}  // namespace tessary::search
namespace tessary::docs {
class Library;
}  // namespace tessary::docs
namespace tessary::web::views {
struct ReadView;
}  // namespace tessary::web::views
namespace tessary::auth {
class MockProvider;
class OIDCProvider;
}  // namespace tessary::auth

namespace tessary::web {

// The cookie names.
inline constexpr std::string_view kSessionCookie = "tessary_session";
inline constexpr std::string_view kStateCookie = "tessary_oidc_state";
inline constexpr std::string_view kVerifierCookie = "tessary_oidc_verifier";
inline constexpr std::string_view kNextCookie = "tessary_oidc_next";

// The services the handlers use. None is owned; each must outlive the Handlers. A service the
// routes built so far do not use may be null.
struct Deps {
  services::SessionService* Sessions = nullptr;
  services::UserService* Users = nullptr;
  services::TokenService* Tokens = nullptr;
  services::GuestService* Guests = nullptr;
  services::PeopleService* People = nullptr;
  services::AuditService* Audit = nullptr;
  services::Indexer* Indexer = nullptr;
  services::PageService* Pages = nullptr;
  // Comparing versions; null: the handlers keep their own over Library and Indexer.
  services::VersionService* Versions = nullptr;
  services::IndexReport* Reports = nullptr;      // the index health and broken-link pages
  services::SynonymService* Synonyms = nullptr;  // null: searches expand no synonyms
  services::SearchLog* SearchLog = nullptr;      // null: searches are not recorded
  search::Index* Index = nullptr;
  docs::Library* Library = nullptr;
  auth::MockProvider* Mock = nullptr;  // set in mock mode, else null
  auth::OIDCProvider* OIDC = nullptr;  // set in oidc mode, else null
  obs::Observer* Obs = nullptr;        // null: events are dropped
  core::Env* Env = nullptr;            // the clock; null: the system's
  // The context of work that outlives a request; cancelled when the server stops.
  core::Context BaseContext = core::Context::Background();
  // The secret CSRF tokens are derived from (32 bytes, from LoadOrCreateSecret); empty: drawn at
  // construction and kept only in memory.
  std::string CSRFSecret;
  // The site's public origin ("https://docs.example.com") when a proxy in front of it rewrites
  // the Host header; the CSRF origin check then compares with it. "": the request's own Host.
  std::string PublicOrigin;
  // The address of the app bar's "About Me" link; "" leaves the link out.
  std::string AboutURL;
  // The addresses pages link static files with; absent: the plain "/static/" paths.
  views::AssetURL Assets;
  // The reverse proxies in front of the site (http::ParseIPPrefixes). A request from one of them
  // counts for the guest-code limit under the last X-Forwarded-For hop that is not one of them;
  // empty: every request counts under its peer address.
  std::vector<http::IPPrefix> TrustedProxies;
};

// `n` bytes from a cryptographically secure source, or why there are none.
using RandomSource = std::function<Result<std::string>(size_t n)>;

class Handlers : public Deps {
 public:
  Handlers(const Handlers&) = delete;
  Handlers& operator=(const Handlers&) = delete;
  ~Handlers();

  // A route handler calling method `m` on this handler set (which must outlive it).
  http::Handler Bind(void (Handlers::*m)(http::ResponseWriter&, http::Request&));

  // ---- Middleware ------------------------------------------------------------------------------
  // Finds the request's session from the "tessary_session" cookie and puts the user and the
  // session id into the request. Never answers a request itself: a missing, unknown or expired
  // session, or a deleted user, simply leaves the request without a user.
  http::Handler SessionMiddleware(http::Handler next) const;
  // Refuses state-changing requests (any method but GET, HEAD and OPTIONS) that do not come from
  // this site's origin (403 "origin not allowed"), carry no session (403 "no session") or lack
  // the session's token in the "X-CSRF-Token" header or the form field "csrf_token" (403 "invalid
  // csrf token"); a partial request gets the refusal as a toast (refuseRequest), so that its
  // target stays on the page. Runs inside SessionMiddleware.
  http::Handler CSRFMiddleware(http::Handler next) const;
  // Only the origin step of CSRFMiddleware (403 "origin not allowed"). Logout passes this alone:
  // it must work with a session that has ended and with a token from before a restart, and a
  // forged logout from another site is still refused.
  http::Handler OriginMiddleware(http::Handler next) const;

  // ---- CSRF tokens -----------------------------------------------------------------------------
  // The session's token: HMAC-SHA-256 of the session id, 64 lowercase hex characters.
  std::string CSRFToken(std::string_view session_id) const;
  // True when `token` is the session's token (compared in constant time).
  bool validCSRFToken(std::string_view session_id, std::string_view token) const;
  // The token of the request's session, or "" when it has none.
  std::string csrfTokenFor(const http::Request& r) const;
  // True when the request's Origin (or, without one, its Referer) names exactly the host and
  // port it was sent to (or the PublicOrigin when one is set); otherwise logs "csrf:
  // origin/referer not allowed", answers 403 "origin not allowed" and returns false.
  bool allowOrigin(http::ResponseWriter& w, const http::Request& r) const;

  // ---- Access guards ---------------------------------------------------------------------------
  // The signed-in user, or nullptr after redirecting (303) to "/login?next=<this request>".
  const auth::User* requireLogin(http::ResponseWriter& w, const http::Request& r) const;
  // requireLogin, then the group "tessary_admin"; otherwise a redirect (303) to "/".
  const auth::User* requireAdmin(http::ResponseWriter& w, const http::Request& r) const;
  // requireLogin, then not a guest; otherwise a redirect (303) to "/".
  const auth::User* requireMember(http::ResponseWriter& w, const http::Request& r) const;

  // ---- Login and logout routes -----------------------------------------------------------------
  void HandleLoginPage(http::ResponseWriter& w, http::Request& r);      // GET /login
  void HandleOIDCStart(http::ResponseWriter& w, http::Request& r);      // GET /login/oidc
  void HandleOIDCCallback(http::ResponseWriter& w, http::Request& r);   // GET /oidc/callback
  void HandlePostMockLogin(http::ResponseWriter& w, http::Request& r);  // POST /login/mock
  void HandleLogout(http::ResponseWriter& w, http::Request& r);         // POST /logout

  // ---- Reading and searching -------------------------------------------------------------------
  void HandleHome(http::ResponseWriter& w, http::Request& r);    // GET /{$}
  void HandleSearch(http::ResponseWriter& w, http::Request& r);  // GET /search
  void HandleRead(http::ResponseWriter& w,
                  http::Request& r);  // GET /read/{product}/{version}/{slug...}
  void HandleAsset(http::ResponseWriter& w,
                   http::Request& r);  // GET /asset/{product}/{version}/{path...}
  void HandlePrintBook(http::ResponseWriter& w,
                       http::Request& r);  // GET /print/{product}/{version}/{book}
  void HandleDiff(http::ResponseWriter& w,
                  http::Request& r);  // GET /diff/{product}/{from}/{to}/{slug...}
  void HandleChanges(http::ResponseWriter& w,
                     http::Request& r);  // GET /changes/{product}/{from}/{to}

  // ---- Guest access ----------------------------------------------------------------------------
  void HandleGuestPage(http::ResponseWriter& w, http::Request& r);         // GET /guest
  void HandleGuestRedeem(http::ResponseWriter& w, http::Request& r);       // POST /guest
  void HandleAdminGuests(http::ResponseWriter& w, http::Request& r);       // GET /admin/guests
  void HandleAdminGuestCreate(http::ResponseWriter& w, http::Request& r);  // POST /admin/guests
  void HandleAdminGuestRevoke(http::ResponseWriter& w,
                              http::Request& r);  // POST /admin/guests/{id}/revoke
  // ---- Administration and profile --------------------------------------------------------------
  void HandleAdminPeople(http::ResponseWriter& w, http::Request& r);  // GET /admin/people
  void HandleAdminPeopleEndSessions(http::ResponseWriter& w,
                                    http::Request& r);  // POST /admin/people/sessions
  void HandleAdminPeopleRevokeTokens(http::ResponseWriter& w,
                                     http::Request& r);              // POST /admin/people/tokens
  void HandleAdminAudit(http::ResponseWriter& w, http::Request& r);  // GET /admin/audit
  void HandleAdminIndex(http::ResponseWriter& w, http::Request& r);  // GET /admin/index
  void HandleAdminIndexStatus(http::ResponseWriter& w,
                              http::Request& r);                        // GET /admin/index/status
  void HandleAdminIndexRun(http::ResponseWriter& w, http::Request& r);  // POST /admin/index/run
  void HandleAdminIndexProblems(http::ResponseWriter& w,
                                http::Request& r);  // GET /admin/index/problems
  void HandleAdminBrokenLinks(http::ResponseWriter& w, http::Request& r);  // GET /admin/links
  void HandleAdminSynonyms(http::ResponseWriter& w, http::Request& r);     // GET /admin/synonyms
  void HandleAdminSynonymCreate(http::ResponseWriter& w,
                                http::Request& r);  // POST /admin/synonyms
  void HandleAdminSynonymUpdate(http::ResponseWriter& w,
                                http::Request& r);  // POST /admin/synonyms/{id}
  void HandleAdminSynonymDelete(http::ResponseWriter& w,
                                http::Request& r);  // POST /admin/synonyms/{id}/delete
  void HandleAdminAnalytics(http::ResponseWriter& w, http::Request& r);      // GET /admin/analytics
  void HandleProfilePage(http::ResponseWriter& w, http::Request& r);         // GET /profile
  void HandleProfileUpdate(http::ResponseWriter& w, http::Request& r);       // PATCH /profile
  void HandleProfileTokensList(http::ResponseWriter& w, http::Request& r);   // GET /profile/tokens
  void HandleProfileTokenCreate(http::ResponseWriter& w, http::Request& r);  // POST /profile/tokens
  void HandleProfileTokenRevoke(http::ResponseWriter& w,
                                http::Request& r);  // POST /profile/tokens/{id}/revoke

  // The frame of a page for this request: title, navigation key, the session's CSRF token, the
  // signed-in person and the site's static addresses.
  views::Frame frame(const http::Request& r, std::string title, std::string navKey) const;
  // The network the request comes from (http::ClientNetwork, through the trusted proxies).
  std::string clientNetwork(const http::Request& r) const;
  // `user` acting from the request's network, for the audit log.
  services::Actor actorOf(const http::Request& r, const auth::User& user) const;

  // requireLogin for routes that partial requests reach: a partial request without a session is
  // told to load the login page as a whole ("HX-Redirect", returning to the page it came from)
  // instead of following a redirect into its fragment.
  const auth::User* requireLoginPartial(http::ResponseWriter& w, const http::Request& r) const;
  // requireAdmin and requireMember for routes that partial requests reach: the login guard as
  // requireLoginPartial, and a signed-in person without the role is sent to "/" as a whole page
  // ("HX-Redirect") instead of having the home page swapped into a fragment.
  const auth::User* requireAdminPartial(http::ResponseWriter& w, const http::Request& r) const;
  const auth::User* requireMemberPartial(http::ResponseWriter& w, const http::Request& r) const;
  // A refusal (a 4xx `status` with the plain-text `message`) that keeps the page usable: a
  // partial request gets the status with "HX-Reswap: none" and a danger toast holding the
  // message, so that the element it targets stays in place; any other request the plain text.
  // `toast`, when given, is the toast's text instead of the message, at `severity`.
  void refuseRequest(http::ResponseWriter& w, const http::Request& r, int status,
                     std::string_view message, std::string_view toast = {},
                     std::string_view severity = "danger") const;
  // serverError for routes that partial requests reach: a partial request gets the status with
  // "HX-Reswap: none" and a danger toast, so that the page it came from stays usable.
  void failRequest(http::ResponseWriter& w, const http::Request& r, std::string_view message,
                   const Error& err) const;

  // Ends a successful provider login: refuses users in no recognised group (403), stores the
  // user, opens a session, sets the session cookie and redirects (303) to `next`.
  void completeLogin(http::ResponseWriter& w, http::Request& r, const std::string& next,
                     const auth::User& user);

 private:
  friend Result<std::unique_ptr<Handlers>> NewHandlers(Deps deps, RandomSource random);
  explicit Handlers(Deps deps) : Deps(std::move(deps)) {}

  // "oidc" when the OpenID Connect provider is active, else "mock".
  std::string_view providerLabel() const;

  // Adds ('c'), changes ('u') or removes ('d') a synonym group from the form, and answers the
  // synonyms panel with a toast, or with the refusal beside the field (400).
  void synonymChange(http::ResponseWriter& w, http::Request& r, char action);

  // Ends every session (or revokes every token) of the person in the form field "user" and
  // answers the people panel with a toast.
  void peopleAction(http::ResponseWriter& w, http::Request& r, bool tokens);

  // Redeems a typed guest code under the attempt limit: a guest session and a redirect to
  // `next`, or the access-code page with the reason.
  void redeemGuestCode(http::ResponseWriter& w, http::Request& r, const std::string& raw,
                       const std::string& next);

  // "/read/{product}/latest/{slug...}" when the product has no version of that name: a redirect
  // (302, not cached) to the newest release within the reader's scope that has the page, or its
  // nearest page.
  void redirectLatest(http::ResponseWriter& w, http::Request& r, const std::string& product,
                      const std::string& slug);
  // The version switcher, the comparison menu and the version banner of a read page, and the
  // page's canonical address (its newest release's, when that has the page), all within the
  // reader's scope.
  void versionsOf(const http::Request& r, views::ReadView& v, std::string& canonical) const;
  // The not-found page (404).
  void notFound(http::ResponseWriter& w, const http::Request& r);

  std::shared_ptr<services::VersionService> ownVersions_;  // when Deps::Versions is null
  std::string csrfSecret_;  // 32 random bytes, drawn once; never written anywhere
  RandomSource random_;
  obs::Nop nop_;
  // Wrong guest codes per client: 20 within 60 seconds block further attempts.
  std::unique_ptr<attemptLimiter> guestAttempts_;
};

// Sets the cookie "tessary_session" to a new session's id, expiring with it.
void SetSessionCookie(http::ResponseWriter& w, std::string id, core::Time expires);

// Builds the handler set: draws the CSRF secret (a failing random source fails the
// construction), makes a null Obs the no-operation observer and a null Env the system's. `random`
// replaces the system's secure source (tests only).
Result<std::unique_ptr<Handlers>> NewHandlers(Deps deps, RandomSource random = {});

// The secure random source of the system: `n` bytes, or the source's failure.
Result<std::string> newRandomSecret(size_t n);

// The 32-byte secret kept in the file `path` (mode 0600), created from `random` when the file
// does not exist yet, so that CSRF tokens outlive a restart. A file of another size is an error.
Result<std::string> LoadOrCreateSecret(const std::string& path, RandomSource random = {});

}  // namespace tessary::web
