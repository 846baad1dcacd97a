// Bearer-token authentication of API requests, and the access checks of the operations.
//
// Every operation request must carry "Authorization: Bearer <personal access token>" (the scheme
// exactly so: capital B, one space, something after it). The token's owner, with the groups of
// their latest login, becomes the request's Principal; an owner in neither the member nor the
// admin group is refused with 403 "no-role". Rejections are reported to the observer with the
// reasons "missing", "invalid" and "no-role". A token of the scope "read" may search and read
// (products, tables of contents, pages); every other operation answers it 403
// "insufficient-scope".
#pragma once

#include <string>

#include "auth/auth.h"
#include "http/request.h"
#include "http/response.h"
#include "obs/observer.h"
#include "services/tokens.h"

namespace tessary::api {

// The authenticated caller of an API request (a request-scoped value, see http::Request::Get).
struct Principal {
  std::string UserID;  // the token owner's id
  auth::User User;     // Sub = UserID, groups as stored at the owner's latest login, Guest false
  int64_t TokenID = 0;
  std::string Scope = std::string(services::kScopeAdmin);  // the token's scope

  bool IsAdmin() const { return User.IsAdmin(); }
};

// The bearer-token check. `observer` and `tokens` must outlive the handlers it wraps.
http::Middleware BearerAuthMiddleware(obs::Observer& observer, services::TokenService& tokens);

// The request's Principal, or nullptr after answering 401 "unauthorized".
const Principal* requirePrincipal(http::ResponseWriter& w, const http::Request& r);
// As requirePrincipal, and nullptr after answering 403 "insufficient-scope" ("This token may only
// search and read.") for a token of the scope "read".
const Principal* requireFullScope(http::ResponseWriter& w, const http::Request& r);
// As requirePrincipal, and nullptr after answering 403 "forbidden" ("This action needs the admin
// role.") for a principal without the admin group, or 403 "insufficient-scope" for a token of the
// scope "read".
const Principal* requireAdmin(http::ResponseWriter& w, const http::Request& r);

}  // namespace tessary::api
