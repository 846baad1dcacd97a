/*
 * Checks StatsService on an empty store, where every count is zero and the three guest-code keys
 * still appear, and on rows inserted by SQL that sit at the edges of expiry and revocation.
 */
#include "services/stats.h"

#include <gtest/gtest.h>

#include "services/testing/test_fixture.h"

namespace tessary::services {
namespace {

using testing::Ctx;

class StatsTest : public testing::StoreTest {
 protected:
  StatsService stats_{*store_, env_};
};

TEST_F(StatsTest, EmptyDatabase) {
  auto s = stats_.Stats(Ctx());
  ASSERT_TRUE(s.has_value()) << s.error().Message();
  EXPECT_TRUE(s->DocumentsByVersion.empty());
  EXPECT_EQ(s->GuestCodes,
            (std::map<std::string, int64_t>{{"active", 0}, {"expired", 0}, {"revoked", 0}}));
  EXPECT_EQ(s->ActiveSessions, 0);
}

TEST_F(StatsTest, CountsByState) {
  // The three times lie one second apart around the clock's now, so each row falls just before, at
  // or after the instant compared.
  std::string now = core::FormatDBTime(env_.Now());
  std::string later = core::FormatDBTime(env_.Now() + std::chrono::seconds(1));
  std::string earlier = core::FormatDBTime(env_.Now() - std::chrono::seconds(1));
  testing::Exec(
      *store_,
      "INSERT INTO guest_codes (label, code, code_hash, created_by, created_at, expires_at, "
      "revoked_at) VALUES "
      "('active', 'c', 'h1', 'root', 'x', NULL, NULL),"
      "('active later', 'c', 'h2', 'root', 'x', '" +
          later +
          "', NULL),"
          "('expired now', 'c', 'h3', 'root', 'x', '" +
          now +
          "', NULL),"
          "('revoked and expired', 'c', 'h4', 'root', 'x', '" +
          earlier + "', '" + earlier +
          "');"
          "INSERT INTO sessions VALUES ('now', 'alice', '[]', 'x', '" +
          now +
          "', NULL),"
          "('later', 'alice', '[]', 'x', '" +
          later +
          "', NULL),"
          "('guest', 'alice', '[]', 'x', '" +
          later +
          "', 1);"
          "INSERT INTO documents VALUES ('b/1/x', 'b', '1', 'x', '', 't', 1, 1, 'h', 'x'),"
          "('a/2/x', 'a', '2', 'x', '', 't', 1, 1, 'h', 'x'),"
          "('a/2/y', 'a', '2', 'y', '', 't', 1, 1, 'h', 'x');");
  // Worked counts: the code without expiry and the one expiring a second later are active (2); the
  // one expiring exactly now is expired (1); the revoked one is revoked (1). Sessions expiring at
  // now do not count, so the two expiring later give 2, the guest one included.
  auto s = stats_.Stats(Ctx());
  ASSERT_TRUE(s.has_value()) << s.error().Message();
  EXPECT_EQ(s->GuestCodes,
            (std::map<std::string, int64_t>{{"active", 2}, {"expired", 1}, {"revoked", 1}}));
  EXPECT_EQ(s->ActiveSessions, 2);
  // Product "a" comes first with its two documents, although product "b" was inserted first.
  ASSERT_EQ(s->DocumentsByVersion.size(), 2u);
  EXPECT_EQ(s->DocumentsByVersion[0].Product, "a");
  EXPECT_EQ(s->DocumentsByVersion[0].Documents, 2);
  EXPECT_EQ(s->DocumentsByVersion[1].Product, "b");
}

}  // namespace
}  // namespace tessary::services
