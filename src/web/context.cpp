/*
 * Carries what the session middleware learns in the request's typed slots, each value wrapped in
 * its own private struct so the user, the session id and the scope each get a distinct slot type.
 * The getters fall back to no user, no id, or a default-constructed scope.
 */
#include "web/context.h"

#include <memory>
#include <utility>

namespace tessary::web {
namespace {

struct sessionUser {
  auth::User user;
};
struct sessionID {
  std::string id;
};
struct sessionScope {
  services::AccessScope scope;
};

}  // namespace

void withUser(http::Request& r, auth::User user) {
  r.Set(std::make_shared<sessionUser>(sessionUser{std::move(user)}));
}

void withSessionID(http::Request& r, std::string id) {
  r.Set(std::make_shared<sessionID>(sessionID{std::move(id)}));
}

void withScope(http::Request& r, services::AccessScope scope) {
  r.Set(std::make_shared<sessionScope>(sessionScope{std::move(scope)}));
}

const services::AccessScope& scopeFromContext(const http::Request& r) {
  // Static, because callers hold a reference to it after the call returns.
  static const services::AccessScope kEverything;
  const auto* s = r.Get<sessionScope>();
  return s == nullptr ? kEverything : s->scope;
}

const auth::User* userFromContext(const http::Request& r) {
  const auto* s = r.Get<sessionUser>();
  return s == nullptr ? nullptr : &s->user;
}

std::optional<std::string> sessionIDFromContext(const http::Request& r) {
  const auto* s = r.Get<sessionID>();
  if (s == nullptr) return std::nullopt;
  return s->id;
}

}  // namespace tessary::web
