// Identities and roles.
//
// A User is who somebody is after a login: a subject, an email address, a display name and the
// groups the identity provider (or the mock fixture) gave. The roles follow from the groups by
// exact, case-sensitive comparison of whole names: "tessary_admin" makes an administrator,
// "tessary_member" a member; either one is needed to be authorised at all. A guest (a session
// opened with a guest access code) carries no groups and is never admin or member.
//
// User is a plain value; its methods are safe to call from several threads.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tessary::auth {

inline constexpr std::string_view kAdminGroup = "tessary_admin";
inline constexpr std::string_view kMemberGroup = "tessary_member";

struct User {
  std::string Sub;                  // the stable subject id; the primary key of the users table
  std::string Email;                // may be empty
  std::string DisplayName;          // may be empty
  std::vector<std::string> Groups;  // in the order the provider gave them
  bool Guest = false;               // set only for guest sessions, never by a provider

  bool IsAdmin() const;     // Groups contains "tessary_admin"
  bool IsMember() const;    // Groups contains "tessary_member"
  bool Authorized() const;  // IsAdmin() || IsMember()

  bool operator==(const User&) const = default;
};

}  // namespace tessary::auth
