/*
 * Table tests that role names match only exactly, and that a guest without groups holds no role.
 */
#include "auth/auth.h"

#include <gtest/gtest.h>

namespace tessary::auth {
namespace {

TEST(UserRoles, GroupsAreComparedExactly) {
  struct Case {
    std::vector<std::string> groups;
    bool admin, member;
  };
  // Changed case, padding spaces, an extra suffix and a bare prefix must all fail to match.
  const Case cases[] = {
      {{}, false, false},
      {{"tessary_admin"}, true, false},
      {{"tessary_member"}, false, true},
      {{"tessary_member", "tessary_admin"}, true, true},
      {{"readers", "ops"}, false, false},
      {{"Tessary_Admin", "TESSARY_MEMBER"}, false, false},
      {{" tessary_admin", "tessary_member "}, false, false},
      {{"tessary_admins", "tessary"}, false, false},
  };
  for (const Case& c : cases) {
    User u{.Sub = "s", .Groups = c.groups};
    // Prints the groups of the failing case.
    SCOPED_TRACE(::testing::PrintToString(c.groups));
    EXPECT_EQ(u.IsAdmin(), c.admin);
    EXPECT_EQ(u.IsMember(), c.member);
    EXPECT_EQ(u.Authorized(), c.admin || c.member);
  }
}

TEST(UserRoles, GuestWithoutGroupsIsNotAuthorized) {
  // The Guest flag denies nothing by itself; the roles come only from Groups, which is empty here.
  User guest{.Sub = "guest:1", .Guest = true};
  EXPECT_FALSE(guest.IsAdmin());
  EXPECT_FALSE(guest.IsMember());
  EXPECT_FALSE(guest.Authorized());
}

}  // namespace
}  // namespace tessary::auth
