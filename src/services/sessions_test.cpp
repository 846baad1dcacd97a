/*
 * Tests UserService and SessionService against a test store whose clock, env_, the tests set and
 * advance. The user tests cover an upsert that keeps the creation time, unreadable groups read as
 * empty, and profile updates that write and log only on a change. The session tests cover the
 * 30-day lifetime and id shape, validity up to the instant of expiry, purging, the cleaner loop
 * paced by the test clock, damaged groups as an error, and guest sessions ending with their code.
 */
#include "services/sessions.h"

#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "services/errors.h"
#include "services/guests.h"
#include "services/testing/test_fixture.h"
#include "services/users.h"

namespace tessary::services {
namespace {

using std::chrono::hours;
using std::chrono::seconds;
using testing::Ctx;
using testing::QueryText;

class UsersTest : public testing::StoreTest {
 protected:
  UserService users_{*store_, env_};
};

TEST_F(UsersTest, UpsertKeepsCreationTimeAndRefreshesTheRest) {
  auto first = users_.Upsert(Ctx(), "bob", "bob@x", "Bob", {});
  ASSERT_TRUE(first.has_value()) << first.error().Message();
  EXPECT_TRUE(first->Groups.empty());
  // A user without groups is stored as the JSON text "[]", not as NULL.
  EXPECT_EQ(QueryText(*store_, "SELECT \"groups\" FROM users WHERE id = 'bob'"), "[]");

  // Stored times come back cut to whole seconds, so the expectations truncate the clock the same
  // way.
  core::Time created = env_.Now();
  env_.Advance(hours(1));
  auto second = users_.Upsert(Ctx(), "bob", "bob@y", "Robert", {"tessary_admin"});
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->CreatedAt, std::chrono::time_point_cast<seconds>(created));
  EXPECT_EQ(second->UpdatedAt, std::chrono::time_point_cast<seconds>(env_.Now()));
  EXPECT_EQ(second->Email, "bob@y");
  EXPECT_EQ(second->DisplayName, "Robert");
  EXPECT_EQ(second->Groups, std::vector<std::string>{"tessary_admin"});
  EXPECT_EQ(users_.Get(Ctx(), "bob")->DisplayName, "Robert");
}

TEST_F(UsersTest, UnreadableGroupsReadAsEmpty) {
  // The JSON null and an unparseable text both read as no groups for users. Session groups differ:
  // unparseable text there is an error (see DamagedGroupsAreAnErrorNotALogout).
  testing::Exec(*store_,
                "UPDATE users SET \"groups\" = 'null' WHERE id = 'alice';"
                "UPDATE users SET \"groups\" = '{broken' WHERE id = 'root'");
  EXPECT_TRUE(users_.Get(Ctx(), "alice")->Groups.empty());
  EXPECT_TRUE(users_.Get(Ctx(), "root")->Groups.empty());
  EXPECT_TRUE(users_.Get(Ctx(), "nobody").error().Is(ErrNotFound));
}

TEST_F(UsersTest, UpdateProfile) {
  testing::LogCapture logs;
  // The clock moves an hour first, so a needless write would show up as a changed updated_at; the
  // unchanged call keeps the fixture's starting time.
  env_.Advance(hours(1));

  // Same values: nothing written, nothing logged.
  auto same = users_.UpdateProfile(Ctx(), "alice", "alice@example.com", "Alice");
  ASSERT_TRUE(same.has_value());
  EXPECT_FALSE(same->Changed);
  EXPECT_EQ(QueryText(*store_, "SELECT updated_at FROM users WHERE id = 'alice'"),
            "2026-01-01T00:00:00Z");
  EXPECT_TRUE(logs.Lines().empty());

  // Only a display name: the e-mail address stays.
  auto renamed = users_.UpdateProfile(Ctx(), "alice", std::nullopt, "Alice B.");
  ASSERT_TRUE(renamed.has_value());
  EXPECT_TRUE(renamed->Changed);
  EXPECT_EQ(renamed->Updated.Email, "alice@example.com");
  EXPECT_EQ(renamed->Updated.DisplayName, "Alice B.");
  EXPECT_EQ(QueryText(*store_, "SELECT updated_at FROM users WHERE id = 'alice'"),
            core::FormatDBTime(env_.Now()));
  // Exactly one log line is written, carrying the user's id and the new display name.
  auto lines = logs.WithMsg("user profile updated");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["user_id"], "alice");
  EXPECT_EQ(lines[0]["user_name"], "Alice B.");

  EXPECT_TRUE(users_.UpdateProfile(Ctx(), "nobody", "e", "n").error().Is(ErrNotFound));
}

class SessionsTest : public testing::StoreTest {
 protected:
  // Issues a guest code created by root with the given expiry; nullopt gives a code without
  // expiry.
  GuestCode guestCode(std::optional<core::Time> expires) {
    GuestService guests(*store_, env_);
    auto code = guests.Create(Ctx(), "visitors", "root", expires);
    EXPECT_TRUE(code.has_value()) << code.error().Message();
    return *code;
  }

  SessionService sessions_{*store_, env_};
};

TEST_F(SessionsTest, OrdinarySessionLastsThirtyDays) {
  auto s = sessions_.Create(Ctx(), "alice", {"tessary_member"});
  ASSERT_TRUE(s.has_value()) << s.error().Message();
  // The pattern accepts 43 characters of letters, digits, '_' and '-', which is the length of 32
  // bytes in unpadded URL-safe base64.
  EXPECT_TRUE(std::regex_match(s->ID, std::regex("[A-Za-z0-9_-]{43}"))) << s->ID;
  EXPECT_EQ(QueryText(*store_, "SELECT expires_at FROM sessions"),
            core::FormatDBTime(env_.Now() + hours(720)));
  EXPECT_EQ(s->GuestCodeID, std::nullopt);

  auto got = sessions_.Get(Ctx(), s->ID);
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  EXPECT_EQ(got->UserID, "alice");
  EXPECT_EQ(got->Groups, std::vector<std::string>{"tessary_member"});
  // A second session for the same user gets its own id and does not reuse the first.
  EXPECT_NE(sessions_.Create(Ctx(), "alice", {})->ID, s->ID);
}

TEST_F(SessionsTest, GetRefusesWhatIsNotValid) {
  auto s = sessions_.Create(Ctx(), "alice", {});
  ASSERT_TRUE(s.has_value());
  EXPECT_TRUE(sessions_.Get(Ctx(), "no-such-id").error().Is(ErrNotFound));

  // Valid up to and including the instant of expiry.
  env_.Set(s->ExpiresAt);
  EXPECT_TRUE(sessions_.Get(Ctx(), s->ID).has_value());
  env_.Advance(std::chrono::nanoseconds(1));
  EXPECT_TRUE(sessions_.Get(Ctx(), s->ID).error().Is(ErrNotFound));

  // Expired rows stay until the purge.
  env_.Advance(seconds(1));
  EXPECT_EQ(sessions_.DeleteExpired(Ctx()).value(), 1);
  EXPECT_EQ(QueryText(*store_, "SELECT count(*) FROM sessions"), "0");
  EXPECT_TRUE(sessions_.Delete(Ctx(), s->ID).has_value());  // unknown id: no error
}

// The cleaner deletes at once and then once per interval of the environment's monotonic clock,
// logging what it deleted, and ends with its context.
TEST_F(SessionsTest, CleanerDeletesExpiredSessionsAtOnceAndEveryInterval) {
  // The first session is made to expire before the second is created, so the cleaner's first pass
  // has exactly one row to delete.
  testing::LogCapture logs;
  auto first = sessions_.Create(Ctx(), "alice", {});
  ASSERT_TRUE(first.has_value());
  env_.Set(first->ExpiresAt + seconds(1));
  auto second = sessions_.Create(Ctx(), "alice", {});
  ASSERT_TRUE(second.has_value());

  core::Context ctx = Ctx().WithCancel();
  std::jthread cleaner([&] { sessions_.CleanExpired(ctx, hours(1)); });
  ASSERT_TRUE(env_.AwaitWaits(1));
  // After the immediate first pass only the second session is left, found by its hashed id.
  EXPECT_EQ(QueryText(*store_, "SELECT id FROM sessions"), hashSessionID(second->ID));

  // Expiry alone does not trigger a deletion; the row goes only at the next pass, one interval of
  // the clock later. The third pass finds nothing and logs nothing, so two log lines with a count
  // of 1 each are expected.
  env_.Set(second->ExpiresAt + seconds(1));  // expired, but the interval has not passed
  EXPECT_EQ(QueryText(*store_, "SELECT count(*) FROM sessions"), "1");
  env_.Advance(hours(1));
  ASSERT_TRUE(env_.AwaitWaits(2));
  EXPECT_EQ(QueryText(*store_, "SELECT count(*) FROM sessions"), "0");

  env_.Advance(hours(1));  // nothing left to delete: nothing logged
  ASSERT_TRUE(env_.AwaitWaits(3));
  ctx.Cancel();
  cleaner.join();
  auto lines = logs.WithMsg("deleted expired sessions");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["count"], 1);
  EXPECT_EQ(lines[1]["count"], 1);
}

TEST_F(SessionsTest, DamagedGroupsAreAnErrorNotALogout) {
  auto s = sessions_.Create(Ctx(), "alice", {});
  ASSERT_TRUE(s.has_value());
  // Corrupt groups give an error other than ErrNotFound, so a fault in the store is not taken for
  // a logged-out user. The JSON null, as checked next, decodes to no groups.
  testing::Exec(*store_, "UPDATE sessions SET \"groups\" = '{' ");
  auto got = sessions_.Get(Ctx(), s->ID);
  ASSERT_FALSE(got.has_value());
  EXPECT_FALSE(got.error().Is(ErrNotFound));
  EXPECT_TRUE(got.error().Message().starts_with("decode session groups: "));

  testing::Exec(*store_, "UPDATE sessions SET \"groups\" = 'null' ");
  EXPECT_TRUE(sessions_.Get(Ctx(), s->ID)->Groups.empty());
}

TEST_F(SessionsTest, GuestSessionEndsWithItsCode) {
  // The two-day code is shorter than the 30-day lifetime, so the session's expiry equals the
  // code's.
  GuestCode two_days = guestCode(env_.Now() + hours(48));
  auto s = sessions_.CreateGuest(Ctx(), "alice", two_days);
  ASSERT_TRUE(s.has_value()) << s.error().Message();
  EXPECT_EQ(s->ExpiresAt, *two_days.ExpiresAt);
  EXPECT_EQ(s->GuestCodeID, two_days.ID);
  EXPECT_TRUE(s->Groups.empty());

  GuestCode forever = guestCode(std::nullopt);
  auto long_one = sessions_.CreateGuest(Ctx(), "alice", forever);
  ASSERT_TRUE(long_one.has_value());
  // Both sides are compared in the stored format, because the session's expiry is read back from
  // its row.
  EXPECT_EQ(core::FormatDBTime(long_one->ExpiresAt), core::FormatDBTime(env_.Now() + hours(720)));
  ASSERT_TRUE(sessions_.Get(Ctx(), long_one->ID).has_value());

  // Revoked a moment ago: refused although the row is still there.
  testing::Exec(*store_, "UPDATE guest_codes SET revoked_at = '2026-01-01T00:00:00Z' WHERE id = " +
                             std::to_string(forever.ID));
  EXPECT_TRUE(sessions_.Get(Ctx(), long_one->ID).error().Is(ErrNotFound));

  // The code's expiry ends the session even when the session's own expiry is later.
  testing::Exec(*store_, "UPDATE sessions SET expires_at = '2099-01-01T00:00:00Z'");
  ASSERT_TRUE(sessions_.Get(Ctx(), s->ID).has_value());
  env_.Set(*two_days.ExpiresAt);
  EXPECT_TRUE(sessions_.Get(Ctx(), s->ID).error().Is(ErrNotFound));
}

}  // namespace
}  // namespace tessary::services
