// The session middleware.
#include <utility>

#include "services/sessions.h"
#include "services/users.h"
#include "web/context.h"
#include "web/handlers.h"

namespace tessary::web {

http::Handler Handlers::SessionMiddleware(http::Handler next) const {
  return [this, next = std::move(next)](http::ResponseWriter& w, http::Request& r) {
    auto id = r.Cookie(kSessionCookie);
    // A missing cookie or service, like an unknown session or user below, lets the request go on
    // anonymously instead of refusing it.
    if (!id || Sessions == nullptr || Users == nullptr) return next(w, r);
    auto session = Sessions->Get(r.Context(), *id);
    if (!session) return next(w, r);
    auto stored = Users->Get(r.Context(), session->UserID);
    if (!stored) return next(w, r);
    // Groups come from the session, not from the stored user; a session with a guest code makes
    // the user a guest.
    withUser(r, auth::User{.Sub = stored->ID,
                           .Email = stored->Email,
                           .DisplayName = stored->DisplayName,
                           .Groups = session->Groups,
                           .Guest = session->GuestCodeID.has_value()});
    withSessionID(r, session->ID);
    // Only guest sessions carry a scope; other users keep the request's default scope.
    if (session->GuestCodeID) withScope(r, std::move(session->Scope));
    next(w, r);
  };
}

}  // namespace tessary::web
