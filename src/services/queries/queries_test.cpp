/*
 * Tests the query layer against a store set up by the StoreTest fixture: foreign-key cascades and
 * restrictions, the db::ErrNoRows result of the "one" operations, one-time revocation, how expiry
 * texts compare, document upserts and counts, and the life of an index run. The helpers create
 * guest codes and sessions through Queries and read the session ids back with raw SQL.
 */
#include "services/queries/queries.h"

#include <gtest/gtest.h>

#include "services/testing/test_fixture.h"

namespace tessary::services::queries {
namespace {

using testing::Ctx;
using testing::Exec;
using testing::QueryText;

class QueriesTest : public testing::StoreTest {
 protected:
  Queries& q() { return store_->Q(); }

  // Creates a code made by "root", with no expiry and with scope and use limit left unset; on
  // failure it records the error and returns 0 so the test goes on.
  int64_t guestCode(const std::string& hash) {
    auto g = q().CreateGuestCode(
        Ctx(), {"label", "code", hash, "root", "2026-01-01T00:00:00Z", std::nullopt});
    EXPECT_TRUE(g.has_value()) << g.error().Message();
    return g ? g->ID : 0;
  }
  // ASSERT_TRUE in this void helper returns only from the helper; the calling test is marked
  // failed but keeps running.
  void session(const std::string& id, const std::string& user, std::optional<int64_t> code) {
    auto s = q().CreateSession(
        Ctx(), {id, user, "[]", "2026-01-01T00:00:00Z", "2099-01-01T00:00:00Z", code});
    ASSERT_TRUE(s.has_value()) << s.error().Message();
    EXPECT_EQ(s->GuestCodeID, code);
  }
  std::string sessionIDs() { return QueryText(*store_, "SELECT group_concat(id) FROM sessions"); }
};

TEST_F(QueriesTest, DeletingAUserOrGuestCodeCascades) {
  session("alice-1", "alice", std::nullopt);
  // Name and Scope are left empty; only the owner matters to the cascade.
  ASSERT_TRUE(
      q().CreateToken(Ctx(), {"alice", "hash-a", "2026-01-01T00:00:00Z", "2099-01-01T00:00:00Z"})
          .has_value());
  int64_t code = guestCode("h1");
  session("guest-1", "root", code);
  session("root-1", "root", std::nullopt);

  Exec(*store_, "DELETE FROM users WHERE id = 'alice'");
  EXPECT_FALSE(q().GetTokenByHash(Ctx(), "hash-a").has_value());
  EXPECT_EQ(sessionIDs(), "guest-1,root-1");

  Exec(*store_, "DELETE FROM guest_codes WHERE id = " + std::to_string(code));
  EXPECT_EQ(sessionIDs(), "root-1");
}

TEST_F(QueriesTest, CreatorOfGuestCodesCannotBeDeleted) {
  guestCode("h1");
  // A raw connection is used so the failed DELETE comes back as an error value whose database
  // message can be compared.
  auto conn = store_->GetPool().Acquire(Ctx());
  ASSERT_TRUE(conn.has_value());
  auto del = (*conn)->Exec("DELETE FROM users WHERE id = 'root'");
  ASSERT_FALSE(del.has_value());
  EXPECT_EQ(del.error().Message(), "FOREIGN KEY constraint failed");
}

TEST_F(QueriesTest, OneQueriesReportNoRows) {
  EXPECT_TRUE(q().GetUser(Ctx(), "nobody").error().Is(db::ErrNoRows));
  EXPECT_TRUE(q().GetSession(Ctx(), "nothing").error().Is(db::ErrNoRows));
  EXPECT_TRUE(q().GetGuestCode(Ctx(), 42).error().Is(db::ErrNoRows));
  // UpdateUserProfile is a "one" operation too: an unknown id yields db::ErrNoRows rather than an
  // empty success.
  EXPECT_TRUE(q().UpdateUserProfile(Ctx(), {"e", "n", "2026-01-01T00:00:00Z", "nobody"})
                  .error()
                  .Is(db::ErrNoRows));
}

TEST_F(QueriesTest, RevokeGuestCodeOnlyOnce) {
  int64_t code = guestCode("h1");
  EXPECT_EQ(q().RevokeGuestCode(Ctx(), {"2026-02-01T00:00:00Z", code}).value(), 1);
  // The second call changes no row and the first revocation time is kept, as the next line checks.
  EXPECT_EQ(q().RevokeGuestCode(Ctx(), {"2026-03-01T00:00:00Z", code}).value(), 0);
  EXPECT_EQ(q().GetGuestCode(Ctx(), code)->RevokedAt, "2026-02-01T00:00:00Z");
  EXPECT_EQ(q().RevokeGuestCode(Ctx(), {"2026-03-01T00:00:00Z", 999}).value(), 0);
}

TEST_F(QueriesTest, ExpiryTextsOneSecondApartCompareInTimeOrder) {
  // Columns are id, user_id, groups, created_at, expires_at and guest_code_id; the two sessions
  // expire one second apart.
  Exec(*store_,
       "INSERT INTO sessions VALUES ('a', 'alice', '[]', 'x', '2026-10-04T21:45:26Z', NULL),"
       "('b', 'alice', '[]', 'x', '2026-10-04T21:45:27Z', NULL)");
  // At :26 only b counts, since a expires exactly then and the check is strictly later; at :27
  // only a is deleted, since b expiring exactly then is not strictly earlier.
  EXPECT_EQ(q().CountActiveSessions(Ctx(), "2026-10-04T21:45:26Z").value(), 1);
  EXPECT_EQ(q().DeleteExpiredSessions(Ctx(), "2026-10-04T21:45:27Z").value(), 1);
  EXPECT_EQ(sessionIDs(), "b");
}

TEST_F(QueriesTest, DocumentsKeepTheirKeyPartsOnUpsert) {
  auto up = [&](const std::string& key, const std::string& product, const std::string& version,
                const std::string& book, int64_t size) {
    ASSERT_TRUE(q().UpsertDocument(Ctx(), {key, product, version, "slug", book, "Title", size,
                                           1700000000123456789, "hash", "2026-01-01T00:00:00Z"})
                    .has_value());
  };
  up("b/1/x", "b", "1", "", 1);
  up("a/2/x", "a", "2", "", 1);
  up("a/1/x", "a", "1", "", 1);
  up("a/1/y", "a", "1", "", 1);
  // Same key again with every field changed; the counts below show product and version stay a/1
  // while book, size and the rest take the new values.
  up("a/1/x", "changed", "changed", "guide", 7);

  auto states = q().ListDocumentStates(Ctx()).value();
  ASSERT_EQ(states.size(), 4u);
  auto x = std::find_if(states.begin(), states.end(), [](auto& s) { return s.Key == "a/1/x"; });
  ASSERT_NE(x, states.end());
  EXPECT_EQ(x->Book, "guide");
  EXPECT_EQ(x->Size, 7);
  EXPECT_EQ(x->MtimeNs, 1700000000123456789);
  EXPECT_EQ(x->ContentHash, "hash");

  // Counts come sorted by product then version: a/1 holds x and y, while a/2 and b/1 hold one
  // each.
  auto counts = q().CountDocumentsByVersion(Ctx()).value();
  ASSERT_EQ(counts.size(), 3u);
  EXPECT_EQ(counts[0].Product + "/" + counts[0].Version, "a/1");
  EXPECT_EQ(counts[0].Documents, 2);
  EXPECT_EQ(counts[1].Product + "/" + counts[1].Version, "a/2");
  EXPECT_EQ(counts[2].Product + "/" + counts[2].Version, "b/1");

  ASSERT_TRUE(q().DeleteDocument(Ctx(), "a/1/y").has_value());
  EXPECT_EQ(q().CountDocuments(Ctx()).value(), 3);
  ASSERT_TRUE(q().DeleteAllDocuments(Ctx()).has_value());
  EXPECT_EQ(q().CountDocuments(Ctx()).value(), 0);
}

TEST_F(QueriesTest, IndexRunsFromStartToFinish) {
  auto first = q().CreateIndexRun(Ctx(), {"full", "admin", "root", "2026-01-01T00:00:00Z"});
  ASSERT_TRUE(first.has_value()) << first.error().Message();
  EXPECT_EQ(first->Status, "running");
  EXPECT_EQ(first->TriggeredBy, "root");
  EXPECT_EQ(first->FinishedAt, std::nullopt);
  ASSERT_TRUE(
      q().FinishIndexRun(Ctx(), {"succeeded", "2026-01-01T00:01:00Z", 1, 2, 3, 4, 5, "", first->ID})
          .has_value());
  auto second =
      q().CreateIndexRun(Ctx(), {"incremental", "startup", std::nullopt, "2026-01-02T00:00:00Z"});
  ASSERT_TRUE(second.has_value());
  // Only the second run is still running, so only it becomes failed; the finished first run keeps
  // its status and counters.
  ASSERT_TRUE(q().FailInterruptedIndexRuns(Ctx(), "2026-01-03T00:00:00Z").has_value());

  // Newest first, so the interrupted second run is at index 0.
  auto runs = q().ListIndexRuns(Ctx(), 10).value();
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].ID, second->ID);
  EXPECT_EQ(runs[0].Status, "failed");
  EXPECT_EQ(runs[0].Error, "interrupted by shutdown");
  EXPECT_EQ(runs[0].FinishedAt, "2026-01-03T00:00:00Z");
  EXPECT_EQ(runs[0].TriggeredBy, std::nullopt);
  const IndexRun& done = runs[1];
  EXPECT_EQ(done.Mode, "full");
  EXPECT_EQ(done.Trigger, "admin");
  EXPECT_EQ(done.Status, "succeeded");
  EXPECT_EQ(done.FinishedAt, "2026-01-01T00:01:00Z");
  EXPECT_EQ(
      std::vector<int64_t>({done.Added, done.Updated, done.Removed, done.Unchanged, done.Failed}),
      std::vector<int64_t>({1, 2, 3, 4, 5}));
  EXPECT_EQ(q().ListIndexRuns(Ctx(), 1)->size(), 1u);
}

}  // namespace
}  // namespace tessary::services::queries
