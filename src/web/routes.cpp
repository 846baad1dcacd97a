/*
 * Holds the website's route table and registers each row on the mux, wrapped in the middleware its
 * guard names. Each row pairs a mux pattern with a member function of Handlers and a Guard.
 * Register binds the member to the given Handlers object and wraps it according to the guard:
 * CSRFMiddleware, nothing extra, or OriginMiddleware. It then always wraps the result in
 * SessionMiddleware, so the session is looked up before any inner check runs. Rows are registered
 * in table order.
 */
#include "web/routes.h"

#include <string_view>

namespace tessary::web {
namespace {

// The middleware a route passes (see routes.h).
enum class Guard {
  kCSRF,     // SessionMiddleware, CSRFMiddleware: pages and forms
  kSession,  // SessionMiddleware only: the login forms, whose handlers check the origin
  kOrigin,   // SessionMiddleware, OriginMiddleware: logout
};

// One row of kRoutes; the guard defaults to kCSRF, so a row that names none gets the full check.
struct Route {
  std::string_view pattern;
  // A member of Handlers, turned into a callable by Handlers::Bind in Register.
  void (Handlers::*handle)(http::ResponseWriter&, http::Request&);
  Guard guard = Guard::kCSRF;
};

using H = Handlers;

// Each pattern is a method plus a mux path; "{name...}" takes the rest of the path and "{$}"
// matches the root only.
constexpr Route kRoutes[] = {
    // Signing in and out.
    {"GET /login", &H::HandleLoginPage},
    {"GET /login/oidc", &H::HandleOIDCStart},
    {"POST /login/mock", &H::HandlePostMockLogin, Guard::kSession},
    {"GET /oidc/callback", &H::HandleOIDCCallback},
    {"POST /logout", &H::HandleLogout, Guard::kOrigin},
    {"GET /guest", &H::HandleGuestPage},
    {"POST /guest", &H::HandleGuestRedeem, Guard::kSession},
    // Reading and searching.
    {"GET /{$}", &H::HandleHome},
    {"GET /search", &H::HandleSearch},
    {"GET /read/{product}/{version}/{slug...}", &H::HandleRead},
    {"GET /asset/{product}/{version}/{path...}", &H::HandleAsset},
    {"GET /print/{product}/{version}/{book}", &H::HandlePrintBook},
    {"GET /diff/{product}/{from}/{to}/{slug...}", &H::HandleDiff},
    {"GET /changes/{product}/{from}/{to}", &H::HandleChanges},
    // Administration.
    {"GET /admin/guests", &H::HandleAdminGuests},
    {"POST /admin/guests", &H::HandleAdminGuestCreate},
    {"POST /admin/guests/{id}/revoke", &H::HandleAdminGuestRevoke},
    {"GET /admin/people", &H::HandleAdminPeople},
    {"POST /admin/people/sessions", &H::HandleAdminPeopleEndSessions},
    {"POST /admin/people/tokens", &H::HandleAdminPeopleRevokeTokens},
    {"GET /admin/audit", &H::HandleAdminAudit},
    {"GET /admin/index", &H::HandleAdminIndex},
    {"GET /admin/index/status", &H::HandleAdminIndexStatus},
    {"POST /admin/index/run", &H::HandleAdminIndexRun},
    {"GET /admin/index/problems", &H::HandleAdminIndexProblems},
    {"GET /admin/links", &H::HandleAdminBrokenLinks},
    {"GET /admin/synonyms", &H::HandleAdminSynonyms},
    {"POST /admin/synonyms", &H::HandleAdminSynonymCreate},
    {"POST /admin/synonyms/{id}", &H::HandleAdminSynonymUpdate},
    {"POST /admin/synonyms/{id}/delete", &H::HandleAdminSynonymDelete},
    {"GET /admin/analytics", &H::HandleAdminAnalytics},
    // The profile.
    {"GET /profile", &H::HandleProfilePage},
    {"PATCH /profile", &H::HandleProfileUpdate},
    {"GET /profile/tokens", &H::HandleProfileTokensList},
    {"POST /profile/tokens", &H::HandleProfileTokenCreate},
    {"POST /profile/tokens/{id}/revoke", &H::HandleProfileTokenRevoke},
};

}  // namespace

void Register(http::Mux& mux, Handlers& h) {
  for (const Route& r : kRoutes) {
    http::Handler next = h.Bind(r.handle);
    switch (r.guard) {
      case Guard::kCSRF:
        next = h.CSRFMiddleware(std::move(next));
        break;
      // The login forms get no inner middleware; their handlers check the origin.
      case Guard::kSession:
        break;
      case Guard::kOrigin:
        next = h.OriginMiddleware(std::move(next));
        break;
    }
    // SessionMiddleware is outermost, so the user and session id are set before CSRFMiddleware or
    // OriginMiddleware runs.
    mux.Handle(r.pattern, h.SessionMiddleware(std::move(next)));
  }
}

}  // namespace tessary::web
