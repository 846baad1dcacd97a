/*
 * Checks two things: that each administrative service call leaves exactly one audit entry with the
 * actor, network, object and key fields and none of the secrets it produced, and that stored
 * entries cannot be changed while DeleteOld removes them by age. The fixture's store and
 * controllable clock are shared by every service built here, so time moves only through
 * env_.Advance.
 */
#include "services/audit.h"

#include <gtest/gtest.h>

#include "services/guests.h"
#include "services/indexer.h"
#include "services/people.h"
#include "services/sessions.h"
#include "services/synonyms.h"
#include "services/testing/index_test_fixture.h"
#include "services/testing/test_fixture.h"
#include "services/tokens.h"

namespace tessary::services {
namespace {

using testing::Ctx;
using testing::QueryText;

class AuditTest : public testing::DocsTest {
 protected:
  // Uses the fixture's store and clock, with the default 365-day retention.
  AuditService audit_{*store_, env_};
};

// Every administrative change of the services leaves one entry with who, from where, the object
// and its key fields, and never the secret it made: not the code, not the token.
TEST_F(AuditTest, EachActionIsRecordedWithoutSecrets) {
  // One indexed page gives the catalog a product and version, which the guest code's scope
  // "alpha/1.0" needs.
  Write("alpha/1.0/index.md", "# Alpha\n");
  NewIx(env_);
  RunToEnd();
  const Actor root("root", "192.0.2.0/24");
  // Captures log output so the secrets can also be looked for in the log lines.
  testing::LogCapture logs;

  GuestService guests(*store_, env_, [this] { return indexer_->Catalog(); });
  auto code = guests.Create(
      Ctx(), {.Label = "Acme", .Scope = AccessScope::FromFormValues({"alpha/1.0"}), .MaxUses = 5},
      root);
  ASSERT_TRUE(code.has_value()) << code.error().Message();
  ASSERT_TRUE(guests.Revoke(Ctx(), code->ID, root).has_value());

  TokenService tokens(*store_, env_);
  auto token = tokens.Create(Ctx(), root, env_.Now() + std::chrono::hours(24), "CI", "read");
  ASSERT_TRUE(token.has_value());
  ASSERT_TRUE(tokens.Revoke(Ctx(), token->Record.ID, root).has_value());
  // Revoking somebody else's token changes nothing and records nothing.
  ASSERT_TRUE(tokens.Revoke(Ctx(), token->Record.ID, Actor("alice", "x")).has_value());

  PeopleService people(*store_, env_);
  SessionService sessions(*store_, env_);
  auto session = sessions.Create(Ctx(), "alice", {"tessary_member"});
  ASSERT_TRUE(session.has_value());
  // alice has one session and no tokens, so the counts are 1 and 0. Both calls are still recorded,
  // as the expected actions show.
  ASSERT_EQ(people.EndSessions(Ctx(), "alice", root).value(), 1);
  ASSERT_EQ(people.RevokeTokens(Ctx(), "alice", root).value(), 0);

  auto run = indexer_->Start(Ctx(), RunMode::kIncremental, RunTrigger::kAdmin, root);
  ASSERT_TRUE(run.has_value());
  indexer_->Wait();
  // Runs nobody asked for are not administration.
  ASSERT_TRUE(indexer_->Start(Ctx(), RunMode::kIncremental, RunTrigger::kSchedule, "").has_value());
  indexer_->Wait();

  auto synonyms = SynonymService::New(Ctx(), *store_, env_);
  ASSERT_TRUE(synonyms.has_value());
  auto group = (*synonyms)->Create(Ctx(), {"k8s", "Kubernetes"}, root);
  ASSERT_TRUE(group.has_value());
  ASSERT_TRUE((*synonyms)->Delete(Ctx(), group->ID, root).has_value());

  auto entries = audit_.List(Ctx(), {});
  ASSERT_TRUE(entries.has_value());
  std::vector<std::string> actions;
  for (const auto& e : *entries) actions.push_back(e.Action);
  // Newest first. There are nine entries: the revoke by alice and the scheduled run add none, and
  // the two synonym changes add two.
  EXPECT_EQ(actions,
            (std::vector<std::string>{"synonyms.change", "synonyms.change", "index-run.start",
                                      "person.tokens.revoke", "person.sessions.end", "token.revoke",
                                      "token.create", "guest-code.revoke", "guest-code.create"}));
  for (const auto& e : *entries) {
    EXPECT_EQ(e.ActorID, "root") << e.Action;
    EXPECT_EQ(e.ActorName, "Root") << e.Action;
    EXPECT_EQ(e.Network, "192.0.2.0/24") << e.Action;
    // The clock never advances in this test, so every entry carries the same time, truncated to
    // whole seconds.
    EXPECT_EQ(e.At, std::chrono::time_point_cast<std::chrono::seconds>(env_.Now()));
  }
  const AuditEntry& created = entries->back();
  EXPECT_EQ(created.Object, "guest code " + std::to_string(code->ID));
  EXPECT_EQ(
      created.Details,
      (AuditDetails{
          {"label", "Acme"}, {"scope", "alpha 1.0"}, {"max_uses", "5"}, {"expires_at", "never"}}));
  // Index 6 is token.create, counting 0 for the delete of the synonym group up to 8 for
  // guest-code.create.
  EXPECT_EQ(
      (*entries)[6].Details,
      (AuditDetails{{"name", "CI"},
                    {"scope", "read"},
                    {"expires_at", core::FormatDBTime(env_.Now() + std::chrono::hours(24))}}));
  EXPECT_EQ((*entries)[4].Object, "user alice");
  EXPECT_EQ((*entries)[2].Details, (AuditDetails{{"mode", "incremental"}, {"trigger", "admin"}}));
  EXPECT_EQ((*entries)[1].Object, "synonym group " + std::to_string(group->ID));
  // The synonym words are stored lower-cased and joined by ", " in both the create and delete
  // entries.
  EXPECT_EQ((*entries)[1].Details,
            (AuditDetails{{"change", "create"}, {"words", "k8s, kubernetes"}}));
  EXPECT_EQ((*entries)[0].Details,
            (AuditDetails{{"change", "delete"}, {"words", "k8s, kubernetes"}}));

  // Neither the stored entries nor the log lines hold the code or the token.
  const std::string stored =
      QueryText(*store_, "SELECT group_concat(object || details || network, '|') FROM audit_log");
  // Both the code as issued and its normalized form are checked.
  for (const std::string& secret : {code->Code, normalizeCode(code->Code), token->Text}) {
    EXPECT_EQ(stored.find(secret), std::string::npos);
    EXPECT_EQ(logs.Raw().find(secret), std::string::npos);
  }

  // Filters.
  auto tokensOnly = audit_.List(Ctx(), {.Action = "token.create"});
  ASSERT_TRUE(tokensOnly.has_value());
  EXPECT_EQ(tokensOnly->size(), 1u);
  auto alices = audit_.List(Ctx(), {.ActorID = "alice"});
  ASSERT_TRUE(alices.has_value());
  EXPECT_TRUE(alices->empty());
  // The two entries older than entries[1] are entries[2] and entries[3], in that order.
  auto older = audit_.List(Ctx(), {.BeforeID = (*entries)[1].ID, .Limit = 2});
  ASSERT_TRUE(older.has_value());
  ASSERT_EQ(older->size(), 2u);
  EXPECT_EQ((*older)[0].ID, (*entries)[2].ID);
  // Nine entries hold eight distinct actions, because synonyms.change occurs twice.
  EXPECT_EQ(audit_.Actions(Ctx()).value().size(), 8u);
  auto named = audit_.People(Ctx());
  ASSERT_TRUE(named.has_value());
  // Only root is listed, since alice's attempt recorded nothing.
  ASSERT_EQ(named->size(), 1u);
  EXPECT_EQ((*named)[0].Name, "Root");
}

// The log takes no change to a stored entry; old entries go after the retention period.
TEST_F(AuditTest, AppendOnlyUntilRetentionEnds) {
  // The Actor is made implicitly from "root", with an empty network and no details.
  ASSERT_TRUE(RecordAudit(Ctx(), *store_, env_, "root", "test.old", "x", {}).has_value());
  env_.Advance(std::chrono::hours(24 * 200));
  ASSERT_TRUE(RecordAudit(Ctx(), *store_, env_, "root", "test.new", "y", {}).has_value());

  {
    auto conn = store_->GetPool().Acquire(Ctx());
    ASSERT_TRUE(conn.has_value());
    // The database itself rejects the UPDATE, with a message naming the log append-only.
    auto changed = (*conn)->Exec("UPDATE audit_log SET actor_id = 'someone else'");
    ASSERT_FALSE(changed.has_value());
    EXPECT_NE(changed.error().Message().find("append-only"), std::string::npos);
  }

  // At 200 days neither entry passes the 365-day retention. At 400 days only the first does, and
  // the second, aged 200 days, stays.
  EXPECT_EQ(audit_.DeleteOld(Ctx()).value(), 0);
  env_.Advance(std::chrono::hours(24 * 200));
  EXPECT_EQ(audit_.DeleteOld(Ctx()).value(), 1);
  EXPECT_EQ(QueryText(*store_, "SELECT group_concat(action) FROM audit_log"), "test.new");
  // With a one-day retention, the remaining 200-day-old entry goes too.
  AuditService shortLived(*store_, env_, std::chrono::hours(24));
  EXPECT_EQ(shortLived.DeleteOld(Ctx()).value(), 1);
}

}  // namespace
}  // namespace tessary::services
