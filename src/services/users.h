// UserService: one row per identity that ever signed in, refreshed at each login, and the
// profile fields a person may change. Stateless over the shared pool; safe for concurrent use.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "core/timefmt.h"
#include "services/db/db.h"
#include "services/queries/queries.h"
#include "services/util.h"

namespace tessary::services {

struct User {
  std::string ID;  // the identity's subject, or "guest:" + code id for guests
  std::string Email;
  std::string DisplayName;
  std::vector<std::string> Groups;  // as of the latest login; never absent
  core::Time CreatedAt;
  core::Time UpdatedAt;
};

// The user a profile update left, and whether anything was written.
struct ProfileUpdate {
  User Updated;
  bool Changed = false;
};

// A stored row as a User: unparsable times read as the zero time, unreadable or null groups as an
// empty list.
User userFromRow(const queries::User& row);

class UserService {
 public:
  explicit UserService(db::DB& db, core::Env& env = core::SystemEnv());

  // Inserts the user, or updates e-mail, display name, groups and update time of an existing one
  // (the creation time stays). Errors: "encode groups: ...", "upsert user: ...".
  Result<User> Upsert(const core::Context& ctx, std::string_view id, std::string_view email,
                      std::string_view display_name, const std::vector<std::string>& groups);
  // Records what the identity provider said of a person whose login was refused for want of a
  // recognised group: an existing user's e-mail, display name and groups are replaced and every
  // session of theirs ends, in one transaction, so that their tokens and open browsers lose the
  // role at once. Someone never stored before stays unstored. Returns the sessions ended.
  // Errors: "encode groups: ...", "record refused login: ...".
  Result<int64_t> RecordRefusedLogin(const core::Context& ctx, std::string_view id,
                                     std::string_view email, std::string_view display_name,
                                     const std::vector<std::string>& groups);
  // ErrNotFound when there is no such user; "get user: ..." otherwise.
  Result<User> Get(const core::Context& ctx, std::string_view id);
  // Sets the given fields (an absent one keeps its value) as given, without validation. Nothing
  // is written when both equal the current values. ErrNotFound for an unknown user; errors "get
  // user: ...", "update user profile: ...".
  Result<ProfileUpdate> UpdateProfile(const core::Context& ctx, std::string_view id,
                                      std::optional<std::string> email,
                                      std::optional<std::string> display_name);

 private:
  db::DB& db_;
  core::Env& env_;
};

}  // namespace tessary::services
