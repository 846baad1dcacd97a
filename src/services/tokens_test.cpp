/*
 * These tests exercise TokenService over the fixture's migrated database and FakeEnv clock, so
 * expiry and throttling are driven by setting or advancing `env_`. `mint` uses the three-argument
 * Create, which gives admin tokens named "token", and `works` reports whether Authenticate accepts
 * a text. The cases cover randomness and hash-only storage, the expiry limit, every rejection
 * path, revocation by a non-owner, list order with purging, and the once-a-minute writing of uses.
 */
#include "services/tokens.h"

#include <regex>

#include <gtest/gtest.h>

#include "core/crypto.h"
#include "services/errors.h"
#include "services/testing/test_fixture.h"

namespace tessary::services {
namespace {

using std::chrono::hours;
using std::chrono::seconds;
using testing::Ctx;
using testing::QueryText;

class TokensTest : public testing::StoreTest {
 protected:
  // On failure the expectation is recorded and an empty CreatedToken returned, so the test keeps
  // running and fails on later checks.
  CreatedToken mint(const std::string& user, core::Time expires) {
    auto t = tokens_.Create(Ctx(), user, expires);
    EXPECT_TRUE(t.has_value()) << t.error().Message();
    return t ? *t : CreatedToken{};
  }
  bool works(const std::string& text) { return tokens_.Authenticate(Ctx(), text).has_value(); }

  // Built over the fixture's `env_`, so the service's Now is whatever the test set.
  TokenService tokens_{*store_, env_};
};

TEST_F(TokensTest, TokensAreRandomAndOnlyTheirHashIsStored) {
  testing::LogCapture logs;
  CreatedToken a = mint("alice", env_.Now() + hours(24));
  CreatedToken b = mint("alice", env_.Now() + hours(24));
  EXPECT_NE(a.Text, b.Text);
  for (const auto& t : {a, b}) {
    // 43 characters of the URL-safe alphabet with no padding.
    EXPECT_TRUE(std::regex_match(t.Text, std::regex("[A-Za-z0-9_-]{43}"))) << t.Text;
  }
  std::string stored =
      QueryText(*store_, "SELECT token_hash FROM personal_access_tokens WHERE id = " +
                             std::to_string(a.Record.ID));
  EXPECT_EQ(stored, core::HexEncode(core::SHA256(a.Text)));
  // The stored hash is not itself a token, because Authenticate hashes its input again.
  EXPECT_FALSE(works(stored));

  auto created = logs.WithMsg("personal access token created");
  ASSERT_EQ(created.size(), 2u);
  EXPECT_EQ(created[0]["user_id"], "alice");
  EXPECT_EQ(created[0]["user_name"], "Alice");
  EXPECT_EQ(created[0]["token_id"], a.Record.ID);
  // Neither log line nor any other captured output may contain the token text.
  EXPECT_EQ(logs.Raw().find(a.Text), std::string::npos);

  auto owner = tokens_.Authenticate(Ctx(), a.Text);
  ASSERT_TRUE(owner.has_value()) << owner.error().Message();
  EXPECT_EQ(owner->ID, "alice");
  // The groups come from the owner's user row inserted by the fixture.
  EXPECT_EQ(owner->Groups, std::vector<std::string>{"tessary_member"});
}

// A far-future expiry given as text is either stored as given and honoured, or refused by name;
// it never wraps around into the past.
TEST_F(TokensTest, FarFutureExpiries) {
  // The latest accepted expiry must be stored as the same text and still authenticate.
  CreatedToken latest = mint("alice", *core::ParseRFC3339("2262-04-11T23:47:16Z"));
  EXPECT_EQ(QueryText(*store_, "SELECT expires_at FROM personal_access_tokens WHERE id = " +
                                   std::to_string(latest.Record.ID)),
            "2262-04-11T23:47:16Z");
  EXPECT_TRUE(works(latest.Text));
  for (const char* text :
       {"2262-04-11T23:47:17Z", "2300-01-01T00:00:00Z", "9999-12-31T23:59:59Z"}) {
    auto t = tokens_.Create(Ctx(), "alice", *core::ParseRFC3339(text));
    ASSERT_FALSE(t.has_value()) << text;
    EXPECT_TRUE(t.error().Is(ErrInvalidInput));
    EXPECT_EQ(t.error().Message(),
              "invalid input: the expiry must not be after 2262-04-11T23:47:16Z");
  }
  // Only the first token was stored, so none of the refused expiries wrote a row.
  EXPECT_EQ(QueryText(*store_, "SELECT COUNT(*) FROM personal_access_tokens"), "1");
}

TEST_F(TokensTest, ExpiredRevokedAndOwnerlessTokensFail) {
  CreatedToken t = mint("alice", env_.Now() + hours(1));
  core::Time expiry = t.Record.ExpiresAt;
  // At exactly the expiry the token still works; one second later it fails.
  env_.Set(expiry);
  EXPECT_TRUE(works(t.Text));
  env_.Set(expiry + seconds(1));
  EXPECT_TRUE(tokens_.Authenticate(Ctx(), t.Text).error().Is(ErrNotFound));

  // The clock goes back to the time of the first minting, so the following tokens are far from
  // expiry.
  env_.Set(expiry - hours(1));
  CreatedToken revoked = mint("alice", env_.Now() + hours(24));
  ASSERT_TRUE(tokens_.Revoke(Ctx(), revoked.Record.ID, "alice").has_value());
  EXPECT_TRUE(tokens_.Authenticate(Ctx(), revoked.Text).error().Is(ErrNotFound));

  CreatedToken orphan = mint("root", env_.Now() + hours(24));
  // Deleting the owner's row makes the token ownerless while its own row remains.
  testing::Exec(*store_, "DELETE FROM users WHERE id = 'root'");
  EXPECT_TRUE(tokens_.Authenticate(Ctx(), orphan.Text).error().Is(ErrNotFound));
  EXPECT_TRUE(tokens_.Authenticate(Ctx(), "").error().Is(ErrNotFound));
}

TEST_F(TokensTest, RevokingSomeoneElsesTokenChangesNothing) {
  testing::LogCapture logs;
  CreatedToken roots = mint("root", env_.Now() + hours(24));
  // Revoking another user's token succeeds and leaves it working; an unknown id behaves the same,
  // and both calls still log.
  ASSERT_TRUE(tokens_.Revoke(Ctx(), roots.Record.ID, "alice").has_value());
  EXPECT_TRUE(works(roots.Text));
  ASSERT_TRUE(tokens_.Revoke(Ctx(), 12345, "alice").has_value());
  auto lines = logs.WithMsg("personal access token revoked");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["user_id"], "alice");
  EXPECT_EQ(lines[0]["token_id"], roots.Record.ID);
}

TEST_F(TokensTest, ListNewestFirstWithRevocationTimes) {
  CreatedToken older = mint("alice", env_.Now() + hours(24));
  // The five-second gap gives the two tokens different creation times, so newest-first order is
  // observable.
  env_.Advance(seconds(5));
  CreatedToken newer = mint("alice", env_.Now() + hours(24));
  mint("root", env_.Now() + hours(24));
  ASSERT_TRUE(tokens_.Revoke(Ctx(), older.Record.ID, "alice").has_value());

  auto list = tokens_.List(Ctx(), "alice");
  ASSERT_TRUE(list.has_value());
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].ID, newer.Record.ID);
  EXPECT_EQ((*list)[0].RevokedAt, std::nullopt);
  EXPECT_EQ((*list)[1].ID, older.Record.ID);
  // Stored times have second precision, so the revocation time equals Now truncated to seconds.
  EXPECT_EQ((*list)[1].RevokedAt, std::chrono::time_point_cast<seconds>(env_.Now()));

  testing::LogCapture logs;
  EXPECT_EQ(tokens_.CountRevoked(Ctx()).value(), 1);
  // The admin's purge removes the member's revoked token, since deletion spans all users.
  EXPECT_EQ(tokens_.DeleteRevoked(Ctx(), "root").value(), 1);
  EXPECT_EQ(tokens_.CountRevoked(Ctx()).value(), 0);
  auto lines = logs.WithMsg("revoked personal access tokens deleted");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["count"], 1);
  EXPECT_EQ(lines[0]["actor"], "root");
  EXPECT_EQ(lines[0]["actor_name"], "Root");
}

// A use is noted in memory by the request and written by FlushUses, at most once a minute per
// token.
TEST_F(TokensTest, UsesAreWrittenAtMostOnceAMinute) {
  auto t = tokens_.Create(Ctx(), "alice", env_.Now() + std::chrono::hours(1), "CI", "read");
  ASSERT_TRUE(t.has_value()) << t.error().Message();
  EXPECT_EQ(t->Record.Name, "CI");
  EXPECT_EQ(t->Record.Scope, "read");
  auto lastUsed = [&] {
    return testing::QueryText(*store_,
                              "SELECT IFNULL(last_used_at, 'never') FROM "
                              "personal_access_tokens");
  };
  ASSERT_TRUE(tokens_.AuthenticateUse(Ctx(), t->Text).has_value());
  // The use so far exists only in memory.
  EXPECT_EQ(lastUsed(), "never");  // nothing written by the request
  EXPECT_EQ(tokens_.FlushUses(Ctx()).value(), 1);
  const std::string first = core::FormatDBTime(env_.Now());
  EXPECT_EQ(lastUsed(), first);

  env_.Advance(std::chrono::seconds(30));
  ASSERT_TRUE(tokens_.AuthenticateUse(Ctx(), t->Text).has_value());
  // The use at 30s is noted but held back, because the last write was 30 seconds ago.
  EXPECT_EQ(tokens_.FlushUses(Ctx()).value(), 0);  // written less than a minute ago
  EXPECT_EQ(lastUsed(), first);
  env_.Advance(std::chrono::seconds(31));
  // At 61s the last write is over a minute old, so the use noted at 30s is written with its own
  // time, not the flush time.
  EXPECT_EQ(tokens_.FlushUses(Ctx()).value(), 1);  // the use noted 31 seconds ago
  EXPECT_EQ(lastUsed(), core::FormatDBTime(env_.Now() - std::chrono::seconds(31)));
  EXPECT_EQ(tokens_.FlushUses(Ctx()).value(), 0);
}

}  // namespace
}  // namespace tessary::services
