// What the session middleware learns about a request, carried in the request's typed slots: the
// signed-in user and the session id. Both are present or both are absent.
#pragma once

#include <optional>
#include <string>

#include "auth/auth.h"
#include "http/request.h"

namespace tessary::web {

// Puts the signed-in user into the request.
void withUser(http::Request& r, auth::User user);
// Puts the session id into the request.
void withSessionID(http::Request& r, std::string id);

// The signed-in user, or nullptr.
const auth::User* userFromContext(const http::Request& r);
// The session id and whether there is one.
std::optional<std::string> sessionIDFromContext(const http::Request& r);

}  // namespace tessary::web
