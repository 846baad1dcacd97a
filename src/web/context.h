// What the session middleware learns about a request, carried in the request's typed slots: the
// signed-in user and the session id (both present or both absent), and for a guest the scope of
// their code.
#pragma once

#include <optional>
#include <string>

#include "auth/auth.h"
#include "http/request.h"
#include "services/scope.h"

namespace tessary::web {

// Puts the signed-in user into the request.
void withUser(http::Request& r, auth::User user);
// Puts the session id into the request.
void withSessionID(http::Request& r, std::string id);

// Puts the part of the library the request may see into the request (a guest's scope).
void withScope(http::Request& r, services::AccessScope scope);

// The part of the library the request may see: what withScope put there, else everything.
// Every page, asset, search and listing a guest reaches asks it.
const services::AccessScope& scopeFromContext(const http::Request& r);

// The signed-in user, or nullptr.
const auth::User* userFromContext(const http::Request& r);
// The session id and whether there is one.
std::optional<std::string> sessionIDFromContext(const http::Request& r);

}  // namespace tessary::web
