// SessionService: server-side login sessions. The session cookie carries only the id.
//
// Only the SHA-256 of each session id is stored (hashSessionID), so the database alone opens no
// session; the id itself travels in the cookie and in Session::ID.
//
// A session lasts 30 days from creation; a guest session, tied to the guest code it was redeemed
// from, ends at the earlier of that and the code's expiry, and as soon as the code is revoked.
// Every lookup that finds nothing usable answers ErrNotFound. Stateless over the shared pool;
// safe for concurrent use.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "core/timefmt.h"
#include "services/db/db.h"
#include "services/guests.h"
#include "services/util.h"

namespace tessary::services {

inline constexpr std::chrono::hours kSessionLifetime{720};

// Lower-case hex SHA-256 of a session id: the stored key of its row.
std::string hashSessionID(std::string_view id);

struct Session {
  std::string ID;  // the id itself, as the cookie carries it
  std::string UserID;
  std::vector<std::string> Groups;     // snapshot taken at login; empty for guests
  core::Time ExpiresAt;                // the zero time when the stored value does not parse
  std::optional<int64_t> GuestCodeID;  // present only for guest sessions
  AccessScope Scope;                   // a guest's: its code's; everything for everyone else
};

class SessionService {
 public:
  explicit SessionService(db::DB& db, core::Env& env = core::SystemEnv());

  // A new ordinary session for an existing user. Errors: "generate session id: ...", "encode
  // groups: ...", "create session: ...".
  Result<Session> Create(const core::Context& ctx, std::string_view user_id,
                         const std::vector<std::string>& groups);
  // A new guest session tied to `code`, with no groups.
  Result<Session> CreateGuest(const core::Context& ctx, std::string_view user_id,
                              const GuestCode& code);
  // The valid session with that id: ErrNotFound when there is none, it expired, or its guest code
  // is gone, revoked or expired. Errors: "get session: ...", "decode session groups: ...", "get
  // guest code: ...".
  Result<Session> Get(const core::Context& ctx, std::string_view id);
  // Deletes the sessions whose expiry has passed; returns how many. Error: "delete expired
  // sessions: ...".
  Result<int64_t> DeleteExpired(const core::Context& ctx);
  // Runs DeleteExpired at once and then every `interval` of the environment's monotonic clock
  // until `ctx` ends; logs "deleted expired sessions" with the count when it deleted any, and
  // "deleting expired sessions" with the error when it failed (unless `ctx` ended).
  void CleanExpired(const core::Context& ctx,
                    std::chrono::nanoseconds interval = std::chrono::hours(1));
  // Deletes a session; an unknown id is not an error. Error: "delete session: ...".
  Result<void> Delete(const core::Context& ctx, std::string_view id);
  // Gives every ordinary session of the user the groups of their latest login. Error: "refresh
  // session groups: ...".
  Result<void> RefreshGroups(const core::Context& ctx, std::string_view user_id,
                             const std::vector<std::string>& groups);
  // Deletes every session of the user (guest sessions belong to their "guest:" users); returns
  // how many. Error: "delete sessions of user: ...".
  Result<int64_t> DeleteForUser(const core::Context& ctx, std::string_view user_id);

 private:
  Result<Session> create(const core::Context& ctx, std::string_view user_id,
                         const std::vector<std::string>& groups, const GuestCode* code);

  db::DB& db_;
  core::Env& env_;
};

}  // namespace tessary::services
