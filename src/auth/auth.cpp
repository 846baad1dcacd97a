/*
 * Derives a User's roles from its group list by exact, case-sensitive string match.
 */
#include "auth/auth.h"

#include <algorithm>

namespace tessary::auth {

namespace {

// Compares whole strings only; an empty list has no group.
bool hasGroup(const std::vector<std::string>& groups, std::string_view group) {
  return std::find(groups.begin(), groups.end(), group) != groups.end();
}

}  // namespace

bool User::IsAdmin() const { return hasGroup(Groups, kAdminGroup); }

bool User::IsMember() const { return hasGroup(Groups, kMemberGroup); }

bool User::Authorized() const { return IsAdmin() || IsMember(); }

}  // namespace tessary::auth
