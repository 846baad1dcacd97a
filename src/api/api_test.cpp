// The operations against a real data directory, search index and indexer.
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "services/sessions.h"

#include "api/testing/test_fixture.h"
#include "core/timefmt.h"

namespace tessary::api {
namespace {

using testing::APITest;
using Strings = std::vector<std::string>;

// One expected refusal: the request, whose token sends it, and the status, detail and code its
// problem+json body must hold.
struct ProblemCase {
  std::string name;
  std::string method;
  std::string target;
  std::string token;  // "admin", "member" or "" for none
  std::string body;
  int status;
  std::string detail;
  std::string code;
};

class OperationsTest : public APITest {
 protected:
  // Maps a case's role name to a fixture token; "none" is the token whose owner holds no role, and
  // any other name, "" included, sends the request with no token.
  std::string TokenFor(const std::string& who) {
    if (who == "admin") return adminToken_;
    if (who == "member") return memberToken_;
    if (who == "none") return noRoleToken_;
    return "";
  }
  // Each case runs under its own trace so a failure names it. j.value falls back to "" and 0, so
  // an expected empty detail passes whether the field is empty or absent; the body's status must
  // repeat the HTTP status, and "type" and "instance" must be absent.
  void ExpectProblems(const std::vector<ProblemCase>& cases) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      auto w = Do(c.method, c.target, TokenFor(c.token), c.body);
      EXPECT_EQ(w.Code(), c.status) << w.Body();
      EXPECT_EQ(w.Headers().Get("Content-Type"), "application/problem+json");
      auto j = Body(w);
      EXPECT_EQ(j.value("detail", ""), c.detail);
      EXPECT_EQ(j.value("code", ""), c.code);
      EXPECT_EQ(j.value("status", 0), c.status);
      EXPECT_FALSE(j.contains("type"));
      EXPECT_FALSE(j.contains("instance"));
    }
  }
};

TEST_F(OperationsTest, SearchAnswersHitsWithLinksAndReportsToTheObserver) {
  auto w = Do("GET", "/api/search?q=kettle+installer", memberToken_);
  ASSERT_EQ(w.Code(), 200) << w.Body();
  EXPECT_EQ(w.Headers().Get("Content-Type"), "application/json");
  EXPECT_EQ(w.Body().back(), '\n');
  // The only newline is the final byte, so the JSON is written on one line.
  EXPECT_EQ(w.Body().find('\n'), w.Body().size() - 1) << "compact JSON";
  auto j = Body(w);
  EXPECT_EQ(Keys(j), (Strings{"fuzzy", "grouped", "hits", "pages", "partial", "products",
                              "suggestion", "tookMs", "total", "versions"}));
  EXPECT_EQ(j["total"], 1);
  EXPECT_EQ(j["partial"], false);
  EXPECT_TRUE(j["suggestion"].is_null());
  ASSERT_EQ(j["hits"].size(), 1u);
  const auto& hit = j["hits"][0];
  EXPECT_EQ(Keys(hit), (Strings{"apiUrl", "book", "headings", "product", "score", "slug",
                                "snippets", "title", "titleHtml", "url", "version"}));
  // The API link percent-encodes the slash in the slug as %2F, while the reader link keeps
  // guide/install as a path and carries the search words as hl.
  EXPECT_EQ(hit["apiUrl"], "/api/pages/alpha/1.0/guide%2Finstall");
  EXPECT_EQ(hit["url"], "/read/alpha/1.0/guide/install?hl=kettle+installer");
  EXPECT_EQ(hit["book"], "main");
  // The plain title keeps its markup characters as text; only titleHtml escapes them.
  EXPECT_EQ(hit["title"], "Install <Guide>");
  EXPECT_NE(hit["titleHtml"].get<std::string>().find("&lt;Guide&gt;"), std::string::npos)
      << "the title's markup characters are escaped: " << hit["titleHtml"];
  EXPECT_TRUE(hit["score"].is_number_float());
  // Facets are term and count pairs; the version facet's term joins product and version, as
  // alpha/1.0.
  EXPECT_EQ(j["products"], nlohmann::ordered_json::parse(R"([{"count":1,"term":"alpha"}])"));
  EXPECT_EQ(j["versions"], nlohmann::ordered_json::parse(R"([{"count":1,"term":"alpha/1.0"}])"));
  // The observer records the channel and the outcome: "api hits" here, "api none" for an empty
  // result, "api unavailable" for a closed index.
  EXPECT_EQ(observer_.Searches(), Strings{"api hits"});

  // A trailing space changes nothing, not even the marked words of the link.
  auto spaced = Body(Do("GET", "/api/search?q=kettle+installer+", memberToken_));
  EXPECT_EQ(spaced["hits"], j["hits"]);
}

// total counts every match (2) even when limit=1&offset=1 returns one hit; a filter matching
// nothing gives total 0 and an empty hits array, still with a 200.
TEST_F(OperationsTest, SearchFiltersAndPages) {
  auto all = Body(Do("GET", "/api/search?q=kettle", memberToken_));
  EXPECT_EQ(all["total"], 2);
  auto limited = Body(Do("GET", "/api/search?q=kettle&limit=1&offset=1", memberToken_));
  EXPECT_EQ(limited["total"], 2);
  EXPECT_EQ(limited["hits"].size(), 1u);
  auto other = Body(Do("GET", "/api/search?q=kettle&product=alpha&version=2.0", memberToken_));
  EXPECT_EQ(other["total"], 0);
  EXPECT_EQ(other["hits"], nlohmann::ordered_json::array());
  EXPECT_EQ(observer_.Searches(), (Strings{"api hits", "api hits", "api none"}));
}

// The q limit counts characters, not bytes: 500 copies of é are 1000 bytes and pass, while 501
// copies fail with the same message as a blank query.
TEST_F(OperationsTest, SearchValidation) {
  std::string q500, q501;
  for (int i = 0; i < 500; ++i) q500 += "%C3%A9";  // "é", two bytes each
  q501 = q500 + "%C3%A9";
  EXPECT_EQ(Do("GET", "/api/search?q=" + q500, memberToken_).Code(), 200);
  EXPECT_EQ(Do("GET", "/api/search?q=kettle&limit=100", memberToken_).Code(), 200);
  const std::string q = "q must be between 1 and 500 characters";
  // A query of only spaces counts as empty, and an empty product= counts as no product, so version
  // still asks for one.
  ExpectProblems({
      {"only spaces", "GET", "/api/search?q=+%20+", "member", "", 400, q, "bad-request"},
      {"501 characters", "GET", "/api/search?q=" + q501, "member", "", 400, q, "bad-request"},
      {"version without product", "GET", "/api/search?q=kettle&version=1.0", "member", "", 400,
       "version requires product", "bad-request"},
      {"version with empty product", "GET", "/api/search?q=kettle&product=&version=1.0", "member",
       "", 400, "version requires product", "bad-request"},
      {"limit 0", "GET", "/api/search?q=kettle&limit=0", "member", "", 400,
       "limit must be between 1 and 100", "bad-request"},
      {"limit 101", "GET", "/api/search?q=kettle&limit=101", "member", "", 400,
       "limit must be between 1 and 100", "bad-request"},
      {"negative offset", "GET", "/api/search?q=kettle&offset=-1", "member", "", 400,
       "offset must not be negative", "bad-request"},
  });
}

// With the index closed the search answers 503 with a code of its own, and the observer still
// records the attempt, as unavailable.
TEST_F(OperationsTest, SearchWhileTheIndexIsClosedIsUnavailable) {
  ASSERT_TRUE(index_->Close().has_value());
  ExpectProblems({{"closed index", "GET", "/api/search?q=kettle", "member", "", 503,
                   "The search index is being rebuilt, try again shortly.", "index-unavailable"}});
  EXPECT_EQ(observer_.Searches(), Strings{"api unavailable"});
}

// The products list is compared byte for byte: a version with no books shows an empty books array,
// and the answer ends in a newline.
TEST_F(OperationsTest, ProductsAndToc) {
  auto w = Do("GET", "/api/products", memberToken_);
  ASSERT_EQ(w.Code(), 200);
  EXPECT_EQ(w.Body(),
            R"([{"name":"alpha","versions":[{"books":[{"id":"main","pages":3,"title":"Alpha"}],)"
            R"("name":"1.0"},{"books":[],"name":"2.0"}]}])"
            "\n");

  auto toc = Do("GET", "/api/toc/alpha/1.0", memberToken_);
  ASSERT_EQ(toc.Code(), 200);
  auto j = Body(toc);
  ASSERT_EQ(j.size(), 1u);
  EXPECT_EQ(Keys(j[0]), (Strings{"id", "items", "title"}));
  // items[1] is the install page, one level deep; its title keeps the raw <Guide>.
  EXPECT_EQ(j[0]["items"][1],
            nlohmann::ordered_json::parse(
                R"({"depth":1,"slug":"guide/install","title":"Install <Guide>"})"));
  // Filtering by book=main answers the same as no filter, since main is the version's only book.
  EXPECT_EQ(Body(Do("GET", "/api/toc/alpha/1.0?book=main", memberToken_)), j);
  // A known version without books answers an empty array, not 404.
  EXPECT_EQ(Do("GET", "/api/toc/alpha/2.0", memberToken_).Body(), "[]\n");
  // A book filter must name an existing book: on 2.0, which has none, book=main is 404 rather than
  // [].
  ExpectProblems({
      {"unknown version", "GET", "/api/toc/alpha/9.9", "member", "", 404,
       "unknown product or version", "not-found"},
      {"unknown product", "GET", "/api/toc/omega/1.0", "member", "", 404,
       "unknown product or version", "not-found"},
      {"unknown book", "GET", "/api/toc/alpha/1.0?book=nope", "member", "", 404, "unknown book",
       "not-found"},
      {"book asked of a version without books", "GET", "/api/toc/alpha/2.0?book=main", "member", "",
       404, "unknown book", "not-found"},
  });
}

// A page answers with its rendered HTML by default, its neighbours' slugs, and the fetched date,
// source and format of the page.
TEST_F(OperationsTest, GetPage) {
  auto w = Do("GET", "/api/pages/alpha/1.0/guide%2Finstall", memberToken_);
  ASSERT_EQ(w.Code(), 200) << w.Body();
  auto j = Body(w);
  EXPECT_EQ(Keys(j), (Strings{"book", "content", "contentFormat", "fetched", "format", "next",
                              "previous", "product", "slug", "source", "title", "version"}));
  EXPECT_EQ(j["slug"], "guide/install");
  EXPECT_EQ(j["contentFormat"], "html");
  EXPECT_NE(j["content"].get<std::string>().find("<h2"), std::string::npos);
  EXPECT_EQ(j["previous"], "index");
  EXPECT_EQ(j["next"], "guide/config");
  EXPECT_EQ(j["fetched"], "2026-01-02");
  EXPECT_EQ(j["source"], "https://example.com/install");
  EXPECT_EQ(j["format"], "markdown");

  // format=raw returns the stored Markdown, so the heading reads "## Requirements" instead of an
  // <h2>.
  auto raw = Body(Do("GET", "/api/pages/alpha/1.0/guide%2Finstall?format=raw", memberToken_));
  EXPECT_EQ(raw["contentFormat"], "raw");
  EXPECT_NE(raw["content"].get<std::string>().find("## Requirements"), std::string::npos);

  // The first page has no previous; a page outside any book has book "" and no next.
  auto first = Body(Do("GET", "/api/pages/alpha/1.0/index", memberToken_));
  EXPECT_TRUE(first["previous"].is_null());
  auto bookless = Body(Do("GET", "/api/pages/alpha/2.0/notes", memberToken_));
  EXPECT_EQ(bookless["book"], "");
  EXPECT_TRUE(bookless["next"].is_null());

  // Only html and raw are formats; a slug that decodes to ../ segments answers 404 with no detail,
  // like a missing page.
  ExpectProblems({
      {"format text", "GET", "/api/pages/alpha/1.0/index?format=text", "member", "", 400,
       "format must be html or raw", "bad-request"},
      {"no such page", "GET", "/api/pages/alpha/1.0/missing", "member", "", 404, "", "not-found"},
      {"escape leaving the tree", "GET", "/api/pages/alpha/1.0/..%2F..%2Fetc%2Fpasswd", "member",
       "", 404, "", "not-found"},
  });
}

TEST_F(OperationsTest, IndexStatusAndRuns) {
  auto w = Do("GET", "/api/index", memberToken_);
  ASSERT_EQ(w.Code(), 200);
  auto j = Body(w);
  // current is null while no run is going; last carries every field of a finished run, finishedAt
  // included.
  EXPECT_EQ(Keys(j),
            (Strings{"current", "documents", "last", "processed", "recent", "running", "total"}));
  EXPECT_TRUE(j["current"].is_null());
  EXPECT_EQ(j["documents"], 4);
  EXPECT_EQ(Keys(j["last"]), (Strings{"added", "failed", "finishedAt", "id", "mode", "removed",
                                      "startedAt", "status", "trigger", "unchanged", "updated"}));

  // Only incremental and full are modes, a body cut short is 400 invalid JSON body, and a member
  // is refused with 403.
  ExpectProblems({
      {"member", "POST", "/api/index/runs", "member", "", 403, "This action needs the admin role.",
       "forbidden"},
      {"unknown mode", "POST", "/api/index/runs", "admin", R"({"mode":"partial"})", 400,
       "mode must be incremental or full", "bad-request"},
      {"malformed body", "POST", "/api/index/runs", "admin", R"({"mode":)", 400,
       "invalid JSON body", "bad-request"},
  });

  observer_.Hold();  // the run stays "running" until released
  // With no body the run is incremental, its trigger is api and triggeredBy is root, the admin
  // token's owner; finishedAt is absent while it runs.
  auto started = Do("POST", "/api/index/runs", adminToken_);
  ASSERT_EQ(started.Code(), 202) << started.Body();
  auto run = Body(started);
  EXPECT_EQ(run["mode"], "incremental");
  EXPECT_EQ(run["trigger"], "api");
  EXPECT_EQ(run["triggeredBy"], "root");
  EXPECT_EQ(run["status"], "running");
  EXPECT_FALSE(run.contains("finishedAt"));
  // While the held run is going, a second start of any mode is refused with 409, and the status
  // reports the held run as current.
  ExpectProblems({{"second run", "POST", "/api/index/runs", "admin", R"({"mode":"full"})", 409,
                   "An index run is already in progress.", "index-running"}});
  auto during = Body(Do("GET", "/api/index", memberToken_));
  EXPECT_EQ(during["current"]["id"], run["id"]);
  // Release must come before Wait: the held run cannot finish until it is released.
  observer_.Release();
  indexer_->Wait();

  // An empty body starts an incremental run too; a full one is taken from the body.
  auto empty = Do("POST", "/api/index/runs", adminToken_, "", {{"Content-Length", "0"}});
  ASSERT_EQ(empty.Code(), 202) << empty.Body();
  // A Content-Length of 0 with no body is taken as no body, not as broken JSON.
  EXPECT_EQ(Body(empty)["mode"], "incremental");
  indexer_->Wait();
  // The mode key matches without regard to case ("MODE"), and unknown fields are ignored.
  auto full = Do("POST", "/api/index/runs", adminToken_, R"({"MODE":"full","extra":[1,{}]})");
  ASSERT_EQ(full.Code(), 202) << full.Body();
  EXPECT_EQ(Body(full)["mode"], "full");
  indexer_->Wait();
}

TEST_F(OperationsTest, GuestCodes) {
  // The redeem link is built from the forwarded scheme and the Host header with its port, as a
  // proxy would pass them.
  http::HeaderMap proxied{{"Host", "docs.example.com:8443"}, {"X-Forwarded-Proto", "https"}};
  auto w = Do("POST", "/api/guest-codes", adminToken_,
              R"({"label":"  Visitors  ","expiresAt":")" + Future() + R"("})", proxied);
  ASSERT_EQ(w.Code(), 201) << w.Body();
  auto code = Body(w);
  EXPECT_EQ(Keys(code),
            (Strings{"code", "createdAt", "expiresAt", "id", "label", "lastUsedAt", "lastUsedFrom",
                     "maxUses", "redeemUrl", "revokedAt", "scope", "uses"}));
  EXPECT_EQ(code["scope"], nlohmann::ordered_json::array());
  EXPECT_TRUE(code["maxUses"].is_null());
  // The label is stored trimmed; scope defaults to an empty array and maxUses to null.
  EXPECT_EQ(code["label"], "Visitors");
  EXPECT_EQ(code["redeemUrl"],
            "https://docs.example.com:8443/guest?code=" + code["code"].get<std::string>());
  EXPECT_TRUE(code["revokedAt"].is_null());

  // An explicit null expiresAt is accepted and answered as null.
  auto never =
      Body(Do("POST", "/api/guest-codes", adminToken_, R"({"label":"Forever","expiresAt":null})"));
  EXPECT_TRUE(never["expiresAt"].is_null());

  auto list = Body(Do("GET", "/api/guest-codes", adminToken_));
  ASSERT_EQ(list.size(), 2u);
  // Newest first puts the second code at [0], so the first one, revoked below, is at [1].
  EXPECT_EQ(list[0]["id"], never["id"]) << "newest first";

  std::string id = std::to_string(code["id"].get<int64_t>());
  EXPECT_EQ(Do("DELETE", "/api/guest-codes/" + id, adminToken_).Code(), 204);
  // A revoked code stays in the list, with revokedAt set.
  EXPECT_FALSE(Body(Do("GET", "/api/guest-codes", adminToken_))[1]["revokedAt"].is_null());

  // Revoking twice is 404, like an unknown id. Expiries before 1677 read as past, and those after
  // 2262-04-11T23:47:16Z are refused: that is the span of signed 64-bit nanoseconds from 1970. A
  // label of 81 characters is one over the limit.
  ExpectProblems({
      {"revoked twice", "DELETE", "/api/guest-codes/" + id, "admin", "", 404, "", "not-found"},
      {"no such code", "DELETE", "/api/guest-codes/999", "admin", "", 404, "", "not-found"},
      {"member lists", "GET", "/api/guest-codes", "member", "", 403,
       "This action needs the admin role.", "forbidden"},
      {"member creates", "POST", "/api/guest-codes", "member", R"({"label":"x"})", 403,
       "This action needs the admin role.", "forbidden"},
      {"blank label", "POST", "/api/guest-codes", "admin", R"({"label":"   "})", 400,
       "a label is required", "bad-request"},
      {"label too long", "POST", "/api/guest-codes", "admin",
       R"({"label":")" + std::string(81, 'x') + R"("})", 400,
       "the label may have at most 80 characters", "bad-request"},
      {"expiry in the past", "POST", "/api/guest-codes", "admin",
       R"({"label":"x","expiresAt":"2001-01-01T00:00:00Z"})", 400,
       "the expiry must be in the future", "bad-request"},
      {"expiry before 1677", "POST", "/api/guest-codes", "admin",
       R"({"label":"x","expiresAt":"1600-01-01T00:00:00Z"})", 400,
       "the expiry must be in the future", "bad-request"},
      {"expiry after 2262", "POST", "/api/guest-codes", "admin",
       R"({"label":"x","expiresAt":"9999-12-31T23:59:59Z"})", 400,
       "the expiry must not be after 2262-04-11T23:47:16Z", "bad-request"},
      {"no body", "POST", "/api/guest-codes", "admin", "", 400, "invalid JSON body", "bad-request"},
  });
}

// An admin-minted token with no name or scope gets the name "token" and the admin scope; its
// 43-character value appears only in this answer, and the list below omits it.
TEST_F(OperationsTest, Tokens) {
  auto created = Do("POST", "/api/tokens", adminToken_, R"({"expiresAt":")" + Future() + R"("})");
  ASSERT_EQ(created.Code(), 201) << created.Body();
  auto j = Body(created);
  EXPECT_EQ(Keys(j), (Strings{"createdAt", "expiresAt", "id", "lastUsedAt", "name", "revokedAt",
                              "scope", "token"}));
  EXPECT_EQ(j["name"], "token");
  EXPECT_EQ(j["scope"], "admin");
  std::string token = j["token"];
  EXPECT_EQ(token.size(), 43u);
  EXPECT_EQ(Do("GET", "/api/products", token).Code(), 200) << "the new token works";

  auto list = Body(Do("GET", "/api/tokens", adminToken_));
  ASSERT_EQ(list.size(), 2u);
  for (const auto& t : list) {
    EXPECT_EQ(Keys(t),
              (Strings{"createdAt", "expiresAt", "id", "lastUsedAt", "name", "revokedAt", "scope"}))
        << "no token value";
  }

  // Members list and revoke their own tokens.
  auto mine = Body(Do("GET", "/api/tokens", memberToken_));
  ASSERT_EQ(mine.size(), 1u);
  // A member revoking an unknown id or another user's token still gets 204 and nothing changes, so
  // the answer does not tell whether the id exists.
  EXPECT_EQ(Do("DELETE", "/api/tokens/999999", memberToken_).Code(), 204);
  std::string adminTokenId = std::to_string(j["id"].get<int64_t>());
  EXPECT_EQ(Do("DELETE", "/api/tokens/" + adminTokenId, memberToken_).Code(), 204);
  EXPECT_EQ(Do("GET", "/api/products", token).Code(), 200) << "another user's token stays valid";
  EXPECT_EQ(Do("DELETE", "/api/tokens/" + adminTokenId, adminToken_).Code(), 204);
  // Revocation by the token's owner, here the admin, takes effect on the very next request.
  EXPECT_EQ(Do("GET", "/api/products", token).Code(), 401) << "a revoked token stops at once";

  // Missing, null and pre-1677 expiries, and a null body, all get the same message; only a date
  // past 2262 gets one of its own.
  const std::string future = "expiresAt must be in the future";
  ExpectProblems({
      {"member creates", "POST", "/api/tokens", "member", R"({"expiresAt":")" + Future() + R"("})",
       403, "This action needs the admin role.", "forbidden"},
      {"past expiry", "POST", "/api/tokens", "admin", R"({"expiresAt":"2020-01-01T00:00:00Z"})",
       400, future, "bad-request"},
      {"no expiry", "POST", "/api/tokens", "admin", R"({})", 400, future, "bad-request"},
      {"null expiry", "POST", "/api/tokens", "admin", R"({"expiresAt":null})", 400, future,
       "bad-request"},
      {"null body", "POST", "/api/tokens", "admin", "null", 400, future, "bad-request"},
      {"expiry before 1677", "POST", "/api/tokens", "admin",
       R"({"expiresAt":"1600-01-01T00:00:00Z"})", 400, future, "bad-request"},
      {"expiry after 2262", "POST", "/api/tokens", "admin",
       R"({"expiresAt":"2300-01-01T00:00:00Z"})", 400,
       "expiresAt must not be after 2262-04-11T23:47:16Z", "bad-request"},
  });
}

// Administrators see everyone who signed in and can end a person's sessions or revoke their
// tokens through the API; the revoked tokens stop at once, nobody else's change.
TEST_F(OperationsTest, PeopleListEndSessionsAndRevokeTokens) {
  // Alice gets one session here; her one token is the fixture's member token, as the 401 after
  // revoking hers shows.
  services::SessionService sessions(*store_);
  ASSERT_TRUE(sessions.Create(services::testing::Ctx(), "alice", {"tessary_member"}).has_value());

  auto list = Do("GET", "/api/users", adminToken_);
  ASSERT_EQ(list.Code(), 200) << list.Body();
  EXPECT_EQ(list.Headers().Get("X-Content-Type-Options"), "nosniff");
  auto people = Body(list);
  ASSERT_EQ(people.size(), 3u);  // alice, ghost, root: by display name
  EXPECT_EQ(Keys(people[0]),
            (Strings{"displayName", "email", "groups", "id", "sessions", "tokens", "updatedAt"}));
  EXPECT_EQ(people[0]["id"], "alice");
  // sessions and tokens are counts per person.
  EXPECT_EQ(people[0]["sessions"], 1);
  EXPECT_EQ(people[0]["tokens"], 1);

  ExpectProblems({
      {"member lists", "GET", "/api/users", "member", "", 403, "This action needs the admin role.",
       "forbidden"},
      {"member ends", "DELETE", "/api/users/root/sessions", "member", "", 403,
       "This action needs the admin role.", "forbidden"},
  });

  // ended and revoked count what was removed; revoking alice's tokens stops memberToken_ at once,
  // while the admin's token is untouched.
  auto ended = Do("DELETE", "/api/users/alice/sessions", adminToken_);
  ASSERT_EQ(ended.Code(), 200) << ended.Body();
  EXPECT_EQ(Body(ended)["ended"], 1);
  auto revoked = Do("DELETE", "/api/users/alice/tokens", adminToken_);
  ASSERT_EQ(revoked.Code(), 200) << revoked.Body();
  EXPECT_EQ(Body(revoked)["revoked"], 1);
  EXPECT_EQ(Do("GET", "/api/products", memberToken_).Code(), 401);
  EXPECT_EQ(Do("GET", "/api/products", adminToken_).Code(), 200);

  // A token whose owner left every authorized group gets 403 no-role; an unknown person and a
  // guest id such as guest:1 both answer 404.
  ExpectProblems({
      {"no role", "GET", "/api/users", "none", "", 403,
       "The token's owner is no longer a member of an authorized group.", "no-role"},
      {"unknown person", "DELETE", "/api/users/mallory/tokens", "admin", "", 404, "", "not-found"},
      {"guest", "DELETE", "/api/users/guest%3A1/sessions", "admin", "", 404, "", "not-found"},
  });
}

// A token minted with the scope "read" searches and reads and nothing else, whoever owns it;
// names and scopes are checked when minting; the list shows them with the last use.
TEST_F(OperationsTest, ReadTokensOnlySearchAndRead) {
  // The name is stored trimmed and the read scope kept.
  auto created = Do("POST", "/api/tokens", adminToken_,
                    R"({"expiresAt":")" + Future() + R"(","name":" CI search ","scope":"read"})");
  ASSERT_EQ(created.Code(), 201) << created.Body();
  auto j = Body(created);
  EXPECT_EQ(j["name"], "CI search");
  EXPECT_EQ(j["scope"], "read");
  const std::string read = j["token"];

  struct Case {
    std::string method, target, body;
    int status;  // for a read token
  };
  const std::vector<Case> cases = {
      {"GET", "/api/search?q=kettle", "", 200},
      {"GET", "/api/products", "", 200},
      {"GET", "/api/toc/alpha/1.0", "", 200},
      {"GET", "/api/pages/alpha/1.0/index", "", 200},
      {"GET", "/api/diff/alpha/1.0/2.0/index", "", 200},
      {"GET", "/api/changes/alpha/1.0/2.0", "", 200},
      {"GET", "/api/index", "", 403},
      {"POST", "/api/index/runs", R"({"mode":"incremental"})", 403},
      {"GET", "/api/guest-codes", "", 403},
      {"POST", "/api/guest-codes", R"({"label":"x"})", 403},
      {"DELETE", "/api/guest-codes/1", "", 403},
      {"GET", "/api/tokens", "", 403},
      {"POST", "/api/tokens", R"({"expiresAt":")" + Future() + R"("})", 403},
      {"DELETE", "/api/tokens/1", "", 403},
      {"GET", "/api/users", "", 403},
      {"DELETE", "/api/users/alice/sessions", "", 403},
      {"DELETE", "/api/users/alice/tokens", "", 403},
      {"GET", "/api/audit", "", 403},
      {"GET", "/api/index/runs/1/problems", "", 403},
      {"GET", "/api/index/broken-links", "", 403},
      {"GET", "/api/synonyms", "", 403},
      {"POST", "/api/synonyms", R"({"words":["a","b"]})", 403},
      {"PUT", "/api/synonyms/1", R"({"words":["a","b"]})", 403},
      {"DELETE", "/api/synonyms/1", "", 403},
      {"GET", "/api/search-analytics", "", 403},
  };
  // One case per operation route: a route added without a case here changes the count and fails
  // this assertion.
  ASSERT_EQ(cases.size(), OperationRoutes().size());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    auto w = Do(c.method, c.target, read, c.body);
    EXPECT_EQ(w.Code(), c.status) << w.Body();
    // A read token's refusals use insufficient-scope, not the role's forbidden, although its owner
    // here is an admin.
    if (c.status == 403) {
      EXPECT_EQ(Body(w)["code"], "insufficient-scope");
      EXPECT_EQ(Body(w)["detail"], "This token may only search and read.");
    }
  }
  // None of the refused writes took effect: no guest code was made and no token was revoked.
  EXPECT_EQ(services::testing::QueryText(*store_, "SELECT count(*) FROM guest_codes"), "0");
  EXPECT_EQ(
      services::testing::QueryText(
          *store_, "SELECT count(*) FROM personal_access_tokens WHERE revoked_at IS NOT NULL"),
      "0");

  // The use is written when the list is read, not by the request.
  auto list = Body(Do("GET", "/api/tokens", adminToken_));
  // seen ends up set from the last token named CI search in the list.
  bool seen = false;
  for (const auto& t : list) {
    if (t["name"] == "CI search") seen = !t["lastUsedAt"].is_null();
  }
  EXPECT_TRUE(seen) << list.dump();

  // Names are trimmed before they are checked, so spaces alone count as empty; 101 characters is
  // one over the limit.
  ExpectProblems({
      {"empty name", "POST", "/api/tokens", "admin",
       R"({"expiresAt":")" + Future() + R"(","name":"  "})", 400, "a token name is required",
       "bad-request"},
      {"long name", "POST", "/api/tokens", "admin",
       R"({"expiresAt":")" + Future() + R"(","name":")" + std::string(101, 'x') + R"("})", 400,
       "the token name may have at most 100 characters", "bad-request"},
      {"control character", "POST", "/api/tokens", "admin",
       R"({"expiresAt":")" + Future() + R"(","name":"a\u0000b"})", 400,
       "the token name may hold letters, digits, spaces and punctuation only", "bad-request"},
      {"unknown scope", "POST", "/api/tokens", "admin",
       R"({"expiresAt":")" + Future() + R"(","scope":"write"})", 400,
       "the scope must be \"read\" or \"admin\"", "bad-request"},
  });
}

// A code made through the API takes a scope and a use limit, checked as on the website; the
// change is in the audit log with the caller's network, which the API lists to admins.
TEST_F(OperationsTest, ScopedCodesAndTheAuditLog) {
  // Two scope entries for one product merge into one entry with both versions.
  auto w = Do("POST", "/api/guest-codes", adminToken_,
              R"({"label":"Acme","maxUses":5,"scope":[{"product":"alpha","versions":["1.0"]},)"
              R"({"product":"alpha","versions":["2.0"]}]})");
  ASSERT_EQ(w.Code(), 201) << w.Body();
  auto code = Body(w);
  // A new code starts at 0 uses.
  EXPECT_EQ(code["maxUses"], 5);
  EXPECT_EQ(code["uses"], 0);
  EXPECT_EQ(code["scope"].dump(), R"([{"product":"alpha","versions":["1.0","2.0"]}])");

  // A quoted maxUses or a scope entry without product fails decoding of the whole body and gets
  // the generic invalid JSON body; the audit list's limit runs from 1 to 500.
  ExpectProblems({
      {"no such product", "POST", "/api/guest-codes", "admin",
       R"({"label":"x","scope":[{"product":"gamma"}]})", 400, "there is no product \"gamma\"",
       "bad-request"},
      {"no such version", "POST", "/api/guest-codes", "admin",
       R"({"label":"x","scope":[{"product":"alpha","versions":["9"]}]})", 400,
       "product \"alpha\" has no version \"9\"", "bad-request"},
      {"limit 0", "POST", "/api/guest-codes", "admin", R"({"label":"x","maxUses":0})", 400,
       "the use limit must be a whole number from 1 to 1,000,000", "bad-request"},
      {"limit too high", "POST", "/api/guest-codes", "admin", R"({"label":"x","maxUses":1000001})",
       400, "the use limit must be a whole number from 1 to 1,000,000", "bad-request"},
      {"limit not a number", "POST", "/api/guest-codes", "admin", R"({"label":"x","maxUses":"5"})",
       400, "invalid JSON body", "bad-request"},
      {"scope without product", "POST", "/api/guest-codes", "admin",
       R"({"label":"x","scope":[{"versions":["1.0"]}]})", 400, "invalid JSON body", "bad-request"},
      {"member reads the log", "GET", "/api/audit", "member", "", 403,
       "This action needs the admin role.", "forbidden"},
      {"limit out of range", "GET", "/api/audit?limit=501", "admin", "", 400,
       "limit must be between 1 and 500", "bad-request"},
  });

  // The entry records the caller as a /24 network, the scope and use limit as text, and names the
  // code by its id; the code's value must appear nowhere in it.
  auto entries = Body(Do("GET", "/api/audit?action=guest-code.create", adminToken_));
  ASSERT_EQ(entries.size(), 1u) << entries.dump();
  EXPECT_EQ(Keys(entries[0]), (Strings{"action", "actorId", "actorName", "at", "details", "id",
                                       "network", "object"}));
  EXPECT_EQ(entries[0]["actorId"], "root");
  EXPECT_EQ(entries[0]["network"], "192.0.2.0/24");
  EXPECT_EQ(entries[0]["details"]["scope"], "alpha 1.0, 2.0");
  EXPECT_EQ(entries[0]["details"]["max_uses"], "5");
  EXPECT_EQ(entries[0]["object"], "guest code " + std::to_string(code["id"].get<int64_t>()));
  EXPECT_EQ(entries[0].dump().find(code["code"].get<std::string>()), std::string::npos);
  // The fixture minted alice's token: hers is that entry alone.
  auto alices = Body(Do("GET", "/api/audit?person=alice", adminToken_));
  ASSERT_EQ(alices.size(), 1u) << alices.dump();
  EXPECT_EQ(alices[0]["action"], "token.create");
  // An unknown person filters to an empty list, not 404.
  EXPECT_TRUE(Body(Do("GET", "/api/audit?person=nobody", adminToken_)).empty());
}

// Guests never reach the API: a guest's session cookie is no credential there.
TEST_F(OperationsTest, GuestSessionsDoNotOpenTheAPI) {
  // A guest code without expiry and a guest session made on the store directly; its cookie, sent
  // with no bearer token, must get 401 unauthorized from each read route.
  auto code = guests_->Create(services::testing::Ctx(), "Visitors", "root", std::nullopt);
  ASSERT_TRUE(code.has_value());
  services::SessionService sessions(*store_);
  auto guest = sessions.CreateGuest(services::testing::Ctx(), "root", *code);
  ASSERT_TRUE(guest.has_value());
  http::HeaderMap cookie{{"Cookie", "tessary_session=" + guest->ID}};
  for (const char* target : {"/api/products", "/api/search?q=kettle", "/api/toc/alpha/1.0"}) {
    auto w = Do("GET", target, "", "", cookie);
    EXPECT_EQ(w.Code(), 401) << target;
    EXPECT_EQ(Body(w)["code"], "unauthorized");
  }
}

}  // namespace
}  // namespace tessary::api
