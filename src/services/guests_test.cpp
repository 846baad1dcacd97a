/*
 * Tests the guest codes end to end: how codes are generated, normalised, hashed and put into a
 * redeem link, and how GuestService creates, redeems, revokes, lists and counts them against a
 * store and a clock from the StoreTest fixture. Creation is tested for label and expiry checks,
 * including the far edges of the clock. Redemption is tested for how far typed input is forgiven,
 * and for what ends a code: expiry, revocation and a used-up limit. AccessScope is tested on its
 * own: building it from form values, reading it back from its encoding, and filtering a catalog.
 */
#include "services/guests.h"

#include <regex>

#include <gtest/gtest.h>

#include "core/unicode.h"
#include "services/errors.h"
#include "services/sessions.h"
#include "services/testing/test_fixture.h"

namespace tessary::services {
namespace {

using std::chrono::hours;
using std::chrono::seconds;
using testing::Ctx;
using testing::QueryText;

TEST(GuestCodeTest, GeneratedCodesUseTheAlphabetInFourGroups) {
  // Two hundred draws give a random generator many chances to produce a character outside the
  // alphabet or a badly grouped code.
  for (int i = 0; i < 200; ++i) {
    auto code = generateCode();
    ASSERT_TRUE(code.has_value());
    // The alphabet is the digits and the capitals without I, L, O and U, in four groups of five
    // joined by dashes.
    ASSERT_TRUE(
        std::regex_match(*code, std::regex("([0-9A-HJKMNP-TV-Z]{5}-){3}[0-9A-HJKMNP-TV-Z]{5}")))
        << *code;
  }
}

TEST(GuestCodeTest, Normalize) {
  struct {
    std::string typed, want;
  } cases[] = {
      {"abcde-fghjk", "ABCDEFGHJK"},
      {" 7k3qz m9xtb\t", "7K3QZM9XTB"},
      {"O0-Il-U1", "01"},  // look-alike letters are dropped, not substituted
      {"-----", ""},
      {"ß7", "7"},  // upper-casing that grows the text
  };
  // Normalising keeps only alphabet characters, upper-cased; anything else, including look-alike
  // letters and dashes, is removed, so "O0-Il-U1" leaves only "01".
  for (const auto& c : cases) EXPECT_EQ(normalizeCode(c.typed), c.want) << c.typed;
  // Hashing goes through normalisation, so a lower-case, dashed typing and the plain upper-case
  // form give the same hash.
  EXPECT_EQ(hashCode("abcde-12345"), hashCode("ABCDE12345"));
  // The hash is 64 characters long whatever its input, here a single character.
  EXPECT_EQ(hashCode("x").size(), 64u);
}

TEST(GuestCodeTest, RedeemURL) {
  // The code goes into the query string form-encoded, so its space becomes "+".
  EXPECT_EQ(GuestRedeemURL("https://h:1", "7K3QZ-M9XTB a"), "https://h:1/guest?code=7K3QZ-M9XTB+a");
}

class GuestsTest : public testing::StoreTest {
 protected:
  // Built on the fixture's store and clock, so that tests can move env_ to expire codes.
  GuestService guests_{*store_, env_};
};

TEST_F(GuestsTest, CreateChecksLabelAndExpiry) {
  struct {
    std::string label;
    std::optional<core::Time> expires;
    // Labels are trimmed before they are stored, so "  Visitors  " is stored as "Visitors".
    std::string want;  // error text, or the stored label
  } cases[] = {
      {"   \t ", std::nullopt, "invalid input: a label is required"},
      {"  Visitors  ", std::nullopt, "Visitors"},
      {std::string(80 * 4, '\0'), std::nullopt, ""},  // replaced by 80 emoji below
      {std::string(81, 'x'), std::nullopt,
       "invalid input: the label may have at most 80 characters"},
      {"now", env_.Now(), "invalid input: the expiry must be in the future"},
      {"past", env_.Now() - seconds(1), "invalid input: the expiry must be in the future"},
      {"soon", env_.Now() + seconds(1), "soon"},
      {std::string("nul\0here", 8), std::nullopt,
       "invalid input: the label may hold letters, digits, spaces and punctuation only"},
      {"evil\u202Etxt.exe", std::nullopt,
       "invalid input: the label may hold letters, digits, spaces and punctuation only"},
      {"\xFF\xFE", std::nullopt,
       "invalid input: the label may hold letters, digits, spaces and punctuation only"},
      {"Visitors \u00E9t\u00E9 \u2014 2026", std::nullopt, "Visitors \u00E9t\u00E9 \u2014 2026"},
  };
  std::string emoji;
  // Each pass appends four bytes that form one character, so the label is 320 bytes but 80
  // characters; it must be accepted, which shows the 80 limit counts characters, not bytes.
  for (int i = 0; i < 80; ++i) emoji += "\xF0\x9F\x98\x80";
  cases[2].label = emoji;
  cases[2].want = emoji;
  for (const auto& c : cases) {
    auto g = guests_.Create(Ctx(), c.label, "root", c.expires);
    // Refusals are told apart by the message prefix, and each must also carry ErrInvalidInput, not
    // just matching text.
    if (c.want.starts_with("invalid input")) {
      ASSERT_FALSE(g.has_value()) << c.want;
      EXPECT_TRUE(g.error().Is(ErrInvalidInput));
      EXPECT_EQ(g.error().Message(), c.want);
    } else {
      ASSERT_TRUE(g.has_value()) << g.error().Message();
      EXPECT_EQ(g->Label, c.want);
      EXPECT_EQ(g->CreatedBy, "root");
    }
  }
}

// Expiries as the API reads them from RFC 3339 text, across the range of the clock: a date long
// past is refused as past, one beyond what can be stored back is refused by name, everything in
// between is stored as given.
TEST_F(GuestsTest, ExpiryTextsAcrossTheClockRange) {
  // Each text goes through the same RFC 3339 parser the API uses, so the test covers what Create
  // receives in practice.
  struct {
    std::string text;
    std::string want;  // error text, or the stored expires_at
  } cases[] = {
      {"1600-01-01T00:00:00Z", "invalid input: the expiry must be in the future"},
      {"0001-01-01T00:00:00Z", "invalid input: the expiry must be in the future"},
      {"2200-01-01T00:00:00+01:00", "2199-12-31T23:00:00Z"},
      {"2262-04-11T23:47:16Z", "2262-04-11T23:47:16Z"},
      {"2262-04-11T23:47:17Z", "invalid input: the expiry must not be after 2262-04-11T23:47:16Z"},
      {"2300-01-01T00:00:00Z", "invalid input: the expiry must not be after 2262-04-11T23:47:16Z"},
      {"9999-12-31T23:59:59Z", "invalid input: the expiry must not be after 2262-04-11T23:47:16Z"},
  };
  for (const auto& c : cases) {
    // Every text, even year 9999, must parse; the refusal has to come from Create, not the parser.
    auto t = core::ParseRFC3339(c.text);
    ASSERT_TRUE(t.has_value()) << c.text;
    // A fixed valid label keeps any refusal down to the expiry alone.
    auto g = guests_.Create(Ctx(), "Visitors", "root", *t);
    if (c.want.starts_with("invalid input")) {
      ASSERT_FALSE(g.has_value()) << c.text;
      EXPECT_TRUE(g.error().Is(ErrInvalidInput));
      EXPECT_EQ(g.error().Message(), c.want) << c.text;
      continue;
    }
    ASSERT_TRUE(g.has_value()) << c.text << ": " << g.error().Message();
    // The stored text is read straight from the table: "2200-01-01T00:00:00+01:00" comes back as
    // "2199-12-31T23:00:00Z", converted to UTC.
    EXPECT_EQ(QueryText(*store_,
                        "SELECT expires_at FROM guest_codes WHERE id = " + std::to_string(g->ID)),
              c.want);
    // Each expiry that is accepted lies in the future, so the new code must be active right away.
    EXPECT_TRUE(g->Active(env_.Now())) << c.text;
  }
}

TEST_F(GuestsTest, CreateLogsWithoutTheCode) {
  testing::LogCapture logs;
  auto g = guests_.Create(Ctx(), "Visitors", "root", env_.Now() + hours(1));
  ASSERT_TRUE(g.has_value());
  EXPECT_EQ(g->GuestUserID(), "guest:" + std::to_string(g->ID));
  // Only a hash of the code is stored, and it must equal hashCode of the code handed back to the
  // caller.
  EXPECT_EQ(QueryText(*store_, "SELECT code_hash FROM guest_codes"), hashCode(g->Code));
  auto lines = logs.WithMsg("guest code created");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["code_id"], g->ID);
  EXPECT_EQ(lines[0]["label"], "Visitors");
  EXPECT_EQ(lines[0]["actor"], "root");
  // The log carries a display name looked up for the actor id, "Root" for "root" in this fixture,
  // next to the id.
  EXPECT_EQ(lines[0]["actor_name"], "Root");
  // Neither the code as handed out nor its normalised form may appear anywhere in the raw log
  // output.
  EXPECT_EQ(logs.Raw().find(g->Code), std::string::npos);
  EXPECT_EQ(logs.Raw().find(normalizeCode(g->Code)), std::string::npos);
  // The expiry is logged in RFC 3339 with fractional seconds.
  EXPECT_EQ(lines[0]["expires_at"], core::FormatRFC3339Nano(env_.Now() + hours(1)));

  ASSERT_TRUE(guests_.Create(Ctx(), "Forever", "root", std::nullopt).has_value());
  lines = logs.WithMsg("guest code created");
  ASSERT_EQ(lines.size(), 2u);
  // A code with no expiry logs expires_at as JSON null, not as an empty string.
  EXPECT_TRUE(lines[1]["expires_at"].is_null()) << lines[1].dump();
}

TEST_F(GuestsTest, RedeemAsTypedUntilRevokedOrExpired) {
  auto g = guests_.Create(Ctx(), "Visitors", "root", env_.Now() + hours(1));
  ASSERT_TRUE(g.has_value());
  // Four typings of one code are tried: as handed out, lower case, with no dashes, and split by
  // irregular spaces.
  std::string plain = normalizeCode(g->Code);
  std::string lower = core::ToLower(g->Code);
  std::string spaced = plain.substr(0, 5) + " " + plain.substr(5, 5) + "  " + plain.substr(10);
  for (const auto& typed : {g->Code, lower, plain, spaced}) {
    auto got = guests_.Redeem(Ctx(), typed);
    ASSERT_TRUE(got.has_value()) << typed << ": " << got.error().Message();
    EXPECT_EQ(got->ID, g->ID);
  }
  // Five dashes normalise to nothing, which must be refused as unknown, not matched.
  EXPECT_TRUE(guests_.Redeem(Ctx(), "-----").error().Is(ErrNotFound));
  // Dropping the first character leaves a code of the right alphabet but a different value, which
  // must match nothing.
  EXPECT_TRUE(guests_.Redeem(Ctx(), plain.substr(1)).error().Is(ErrNotFound));

  // With the clock set exactly at the expiry, the code is already refused, so expiry is exclusive.
  env_.Set(*g->ExpiresAt);
  EXPECT_TRUE(guests_.Redeem(Ctx(), g->Code).error().Is(ErrNotFound));

  // Going back an hour puts the code before its expiry again, so only the revocation can explain
  // the refusal that follows.
  env_.Set(env_.Now() - hours(1));
  ASSERT_TRUE(guests_.Revoke(Ctx(), g->ID, "root").has_value());
  EXPECT_TRUE(guests_.Redeem(Ctx(), g->Code).error().Is(ErrNotFound));
}

TEST_F(GuestsTest, RevokeEndsSessionsOnce) {
  auto g = guests_.Create(Ctx(), "Visitors", "root", std::nullopt);
  ASSERT_TRUE(g.has_value());
  SessionService sessions(*store_, env_);
  // Two sessions for alice, one opened through the guest code and one ordinary, let the test check
  // that only the guest one is ended.
  ASSERT_TRUE(sessions.CreateGuest(Ctx(), "alice", *g).has_value());
  ASSERT_TRUE(sessions.Create(Ctx(), "alice", {}).has_value());

  testing::LogCapture logs;
  ASSERT_TRUE(guests_.Revoke(Ctx(), g->ID, "root").has_value());
  // One session is left, the ordinary one, so revoking ends only the sessions opened through this
  // code.
  EXPECT_EQ(QueryText(*store_, "SELECT count(*) FROM sessions"), "1");
  auto revoked = guests_.Get(Ctx(), g->ID);
  ASSERT_TRUE(revoked.has_value());
  // The revocation time is stored to the whole second, so the test truncates Now before comparing.
  EXPECT_EQ(revoked->RevokedAt, std::chrono::time_point_cast<seconds>(env_.Now()));
  EXPECT_FALSE(revoked->Active(env_.Now()));
  auto lines = logs.WithMsg("guest code revoked");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["code_id"], g->ID);
  EXPECT_EQ(lines[0]["actor_name"], "Root");

  // A second revoke of the same code is ErrNotFound, so a revocation is recorded and logged once
  // only.
  EXPECT_TRUE(guests_.Revoke(Ctx(), g->ID, "root").error().Is(ErrNotFound));
  EXPECT_TRUE(guests_.Revoke(Ctx(), 999, "root").error().Is(ErrNotFound));
  EXPECT_TRUE(guests_.Get(Ctx(), 999).error().Is(ErrNotFound));
}

TEST_F(GuestsTest, ListNewestFirst) {
  auto a = guests_.Create(Ctx(), "a", "root", std::nullopt);
  auto b = guests_.Create(Ctx(), "b", "root", std::nullopt);
  ASSERT_TRUE(a && b);
  // Revoking a does not hide it from the list; it stays, with RevokedAt set.
  ASSERT_TRUE(guests_.Revoke(Ctx(), a->ID, "root").has_value());
  auto list = guests_.List(Ctx());
  ASSERT_TRUE(list.has_value());
  ASSERT_EQ(list->size(), 2u);
  // b was created after a, so it comes first.
  EXPECT_EQ((*list)[0].Label, "b");
  EXPECT_EQ((*list)[1].Label, "a");
  EXPECT_TRUE((*list)[1].RevokedAt.has_value());
}

// A use limit from 1 to 1,000,000 holds: each redemption is counted and logged with its
// network, the code is refused like an unknown one once used up, and its sessions go on.
TEST_F(GuestsTest, UseLimitCountsAndLogsRedemptions) {
  // Zero, negative and one past the million are all refused, and each error is both ErrBadUseLimit
  // and ErrInvalidInput.
  for (int64_t bad : {int64_t{0}, int64_t{-1}, int64_t{1000001}}) {
    auto refused = guests_.Create(Ctx(), {.Label = "x", .MaxUses = bad}, "root");
    ASSERT_FALSE(refused.has_value()) << bad;
    EXPECT_TRUE(refused.error().Is(ErrBadUseLimit));
    EXPECT_TRUE(refused.error().Is(ErrInvalidInput));
    EXPECT_EQ(refused.error().Message(),
              "invalid input: the use limit must be a whole number from 1 to 1,000,000");
  }
  // The upper bound itself is allowed.
  ASSERT_TRUE(guests_.Create(Ctx(), {.Label = "most", .MaxUses = 1000000}, "root").has_value());
  auto g = guests_.Create(Ctx(), {.Label = "Twice", .MaxUses = 2}, "root");
  ASSERT_TRUE(g.has_value());
  EXPECT_EQ(g->Uses, 0);

  // Each redeem passes the network it came from, which is stored with the use.
  auto first = guests_.Redeem(Ctx(), g->Code, "192.0.2.0/24");
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->Uses, 1);
  SessionService sessions(*store_, env_);
  auto session = sessions.CreateGuest(Ctx(), "alice", *first);
  ASSERT_TRUE(session.has_value());
  env_.Advance(std::chrono::minutes(5));
  // Five minutes later, so LastUsedAt can be checked against the second use, not the first.
  ASSERT_TRUE(guests_.Redeem(Ctx(), g->Code, "2001:db8:1::/48").has_value());
  auto third = guests_.Redeem(Ctx(), g->Code, "198.51.100.0/24");
  ASSERT_FALSE(third.has_value());
  // With both uses spent, the third is refused with the same ErrNotFound as a code that does not
  // exist.
  EXPECT_TRUE(third.error().Is(ErrNotFound));

  auto stored = guests_.Get(Ctx(), g->ID);
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->Uses, 2);
  EXPECT_TRUE(stored->UsedUp());
  // Being used up is separate from being active: the code is neither revoked nor expired, so
  // Active stays true.
  EXPECT_TRUE(stored->Active(env_.Now()));
  EXPECT_EQ(stored->LastUsedFrom, "2001:db8:1::/48");
  EXPECT_EQ(stored->LastUsedAt, std::chrono::time_point_cast<seconds>(env_.Now()));
  auto uses = guests_.Uses(Ctx(), g->ID, 10);
  ASSERT_TRUE(uses.has_value());
  ASSERT_EQ(uses->size(), 2u);
  // Uses come back newest first, at most 10 here.
  EXPECT_EQ((*uses)[0].Network, "2001:db8:1::/48");
  EXPECT_EQ((*uses)[1].Network, "192.0.2.0/24");
  // The session opened before the limit was reached still works.
  EXPECT_TRUE(sessions.Get(Ctx(), session->ID).has_value());
}

TEST(AccessScopeTest, AllowsFiltersAndReadsBack) {
  // A default-built scope allows everything, encodes to empty text and gives no search scope, so
  // searches are not narrowed.
  const AccessScope all;
  EXPECT_TRUE(all.Everything());
  EXPECT_TRUE(all.Allows("any", "thing"));
  EXPECT_FALSE(all.SearchScope().has_value());
  EXPECT_EQ(all.Encode(), "");
  EXPECT_EQ(all.Describe(), "Everything");

  // Form values: a product as a whole, a product limited to versions (ticking its box as well
  // changes nothing), repeated values once.
  const AccessScope some =
      AccessScope::FromFormValues({"harbor/3.2", "atlas", "harbor", "harbor/3.1", "harbor/3.1"});
  EXPECT_FALSE(some.Everything());
  // atlas was given as a whole product; harbor only through versions, so ticking harbor as well
  // leaves it limited to 3.1 and 3.2.
  EXPECT_EQ(some.Describe(), "atlas (all versions); harbor 3.1, 3.2");
  // FormValues come out sorted, with duplicates removed and the redundant bare "harbor" dropped.
  EXPECT_EQ(some.FormValues(), (std::vector<std::string>{"atlas", "harbor/3.1", "harbor/3.2"}));
  EXPECT_TRUE(some.Allows("atlas", "1.0"));
  EXPECT_TRUE(some.Allows("harbor", "3.1"));
  EXPECT_FALSE(some.Allows("harbor", "3.0"));
  EXPECT_FALSE(some.Allows("other", "1.0"));
  EXPECT_TRUE(some.AllowsProduct("harbor"));
  // Whole products and single versions go to separate fields of the search scope, versions as
  // "product/version".
  EXPECT_EQ(some.SearchScope(),
            (search::Scope{.Products = {"atlas"}, .Versions = {"harbor/3.1", "harbor/3.2"}}));

  // Encoding and then decoding must give back an equal scope.
  auto back = AccessScope::Decode(some.Encode());
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, some);
  // What cannot be read opens nothing, never everything.
  for (const char* bad : {"[]", "{}", "[1]", "not json", "[{\"versions\":[]}]"}) {
    auto decoded = AccessScope::Decode(bad);
    // Each bad text must either fail to decode or give a scope that allows nothing.
    EXPECT_TRUE(!decoded.has_value() || (!decoded->Everything() && !decoded->Allows("a", "b")))
        << bad;
  }
  EXPECT_FALSE(AccessScope::Nothing().Allows("atlas", "1.0"));
  EXPECT_FALSE(AccessScope::Nothing().Everything());

  const std::vector<docs::Product> catalog = {{"atlas", {{"1.0", {}}, {"2.0", {}}}},
                                              {"harbor", {{"3.0", {}}, {"3.1", {}}}},
                                              {"zeta", {{"1", {}}}}};
  // atlas keeps both its versions; harbor keeps only 3.1, since 3.2 is not in the catalog; zeta is
  // dropped.
  auto kept = some.Filter(catalog);
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].Versions.size(), 2u);
  ASSERT_EQ(kept[1].Versions.size(), 1u);
  EXPECT_EQ(kept[1].Versions[0].Name, "3.1");
}

}  // namespace
}  // namespace tessary::services
