// PeopleService: what administrators see and do about the people who signed in: each user with
// the roles of their latest login, their live sessions and usable tokens, and the two ways to cut
// someone off before they log in again (end every session, revoke every token). Each action is
// logged with who did it. Stateless over the shared pool; safe for concurrent use.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/env.h"
#include "core/error.h"
#include "services/audit.h"
#include "services/db/db.h"
#include "services/users.h"

namespace tessary::services {

struct Person {
  User Account;          // groups as of the latest login (or refused login)
  int64_t Sessions = 0;  // sessions not yet expired
  int64_t Tokens = 0;    // tokens neither revoked nor expired
};

class PeopleService {
 public:
  explicit PeopleService(db::DB& db, core::Env& env = core::SystemEnv());

  // Every user who signed in with an account (guests are not listed), by display name then id.
  // Error: "list people: ...".
  Result<std::vector<Person>> List(const core::Context& ctx);
  // Ends every session of `user_id`; returns how many. ErrNotFound for an unknown or guest user.
  // Logs "sessions ended by an administrator". Errors: "get user: ...", "end sessions: ...".
  Result<int64_t> EndSessions(const core::Context& ctx, std::string_view user_id,
                              const Actor& actor);
  // Revokes every token of `user_id` not yet revoked; returns how many. ErrNotFound for an
  // unknown or guest user. Logs "tokens revoked by an administrator". Errors: "get user: ...",
  // "revoke tokens: ...".
  Result<int64_t> RevokeTokens(const core::Context& ctx, std::string_view user_id,
                               const Actor& actor);

 private:
  Result<User> person(const core::Context& ctx, std::string_view user_id);
  // Runs `change` for a listed person, wrapping its error with `what`, logging `done` and
  // recording `action` in the audit log.
  Result<int64_t> act(const core::Context& ctx, std::string_view user_id, const Actor& actor,
                      std::string_view what, std::string_view done, std::string_view action,
                      const std::function<Result<int64_t>()>& change);

  db::DB& db_;
  core::Env& env_;
};

}  // namespace tessary::services
