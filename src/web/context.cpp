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

}  // namespace

void withUser(http::Request& r, auth::User user) {
  r.Set(std::make_shared<sessionUser>(sessionUser{std::move(user)}));
}

void withSessionID(http::Request& r, std::string id) {
  r.Set(std::make_shared<sessionID>(sessionID{std::move(id)}));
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
