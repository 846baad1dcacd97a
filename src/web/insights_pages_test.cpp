// The administrators' index health panel, broken-link report, synonyms page and search
// analytics in-process, over the example library.
#include <regex>

#include "services/search_log.h"
#include "services/synonyms.h"
#include "web/test_support.h"

namespace tessary::web {
namespace {

// Substring test used for every body check below.
bool Has(const std::string& body, std::string_view needle) {
  return body.find(needle) != std::string::npos;
}

// The example library is fully indexed once, with an administrator session and headers that make a
// same-origin, CSRF-carrying partial request.
class InsightsPagesTest : public testing::WebTest {
 protected:
  void SetUp() override {
    WebTest::SetUp();
    Build();
    // A full admin-triggered run must finish with an outcome, or the problem and link pages have
    // no run 1 to show.
    auto done =
        indexer_->Run(testing::Ctx(), services::RunMode::kFull, services::RunTrigger::kAdmin, "");
    ASSERT_TRUE(done.has_value() && done->Outcome.has_value());
    const std::string admin = SignIn("root", {"tessary_admin"});
    adminCookies_ = {{"tessary_session", admin}};
    partial_.Set("Origin", kOrigin);
    // The token is made for the admin session id carried in adminCookies_.
    partial_.Set("X-CSRF-Token", web_->CSRFToken(admin));
    // With this header, the responses checked below start at the panel's own section element.
    partial_.Set("HX-Request", "true");
  }
  std::map<std::string, std::string> adminCookies_;
  http::HeaderMap partial_;
};

// A member with a valid origin and token is sent home from every admin page and form.
TEST_F(InsightsPagesTest, OnlyAdministratorsReachThePages) {
  const std::string sid = SignIn("mia", {"tessary_member"});
  http::HeaderMap form;
  form.Set("Origin", kOrigin);
  form.Set("X-CSRF-Token", web_->CSRFToken(sid));
  for (const auto& [method, target] :
       std::vector<std::pair<std::string, std::string>>{{"GET", "/admin/index/problems"},
                                                        {"GET", "/admin/links"},
                                                        {"GET", "/admin/synonyms"},
                                                        {"POST", "/admin/synonyms"},
                                                        {"POST", "/admin/synonyms/1"},
                                                        {"POST", "/admin/synonyms/1/delete"},
                                                        {"GET", "/admin/analytics"}}) {
    // The same two-word body goes to every target, and the final count shows that none of the
    // POSTs created a group.
    auto w = Call(method, target, {{"tessary_session", sid}}, form, "words=a%2Cb");
    EXPECT_EQ(w.Code(), 303) << target;
    EXPECT_EQ(w.Headers().Get("Location"), "/") << target;
  }
  EXPECT_EQ(Count("SELECT count(*) FROM synonym_groups"), "0");
}

TEST_F(InsightsPagesTest, IndexHealthAndBrokenLinks) {
  auto page = Call("GET", "/admin/index", adminCookies_);
  ASSERT_EQ(page.Code(), 200);
  EXPECT_TRUE(Has(page.Body(), "<section id=\"index-health\""));
  EXPECT_TRUE(Has(page.Body(), "The last run without failed files finished"));
  // Run 1 is the run made in SetUp, and the partial request returns just the panel.
  auto panel = Call("GET", "/admin/index/problems?run=1", adminCookies_, partial_);
  ASSERT_EQ(panel.Code(), 200);
  EXPECT_TRUE(panel.Body().starts_with("<section id=\"index-health\"")) << panel.Body();
  // An unknown run is refused with 404, and HX-Reswap none keeps the page's current content.
  auto missing = Call("GET", "/admin/index/problems?run=42", adminCookies_, partial_);
  EXPECT_EQ(missing.Code(), 404);
  EXPECT_EQ(missing.Headers().Get("HX-Reswap"), "none");

  auto links = Call("GET", "/admin/links", adminCookies_);
  ASSERT_EQ(links.Code(), 200);
  EXPECT_TRUE(Has(links.Body(), "<h1>Broken links</h1>"));
  // The broken-link report names the run that found the links.
  EXPECT_TRUE(Has(links.Body(), "found by run 1"));
}

TEST_F(InsightsPagesTest, SynonymsAreAddedEditedAndRemovedWithMessagesBesideTheField) {
  // A single word is refused with 400, and the form comes back with the typed value and the
  // message in the field's live region.
  auto refused = Call("POST", "/admin/synonyms", adminCookies_, partial_, "words=K8s");
  EXPECT_EQ(refused.Code(), 400);
  EXPECT_TRUE(Has(refused.Body(), "value=\"K8s\""));
  EXPECT_TRUE(Has(refused.Body(), "aria-invalid=\"true\""));
  EXPECT_TRUE(Has(refused.Body(),
                  "<span id=\"synonyms-new-message\" class=\"field-message\" aria-live=\"polite\">"
                  "A group needs at least two words.</span>"));

  auto added = Call("POST", "/admin/synonyms", adminCookies_, partial_, "words=K8s%2C+kubernetes");
  ASSERT_EQ(added.Code(), 200);
  EXPECT_TRUE(added.Body().starts_with("<section id=\"synonyms-panel\""));
  // Words come back lowercased and joined by a comma and a space.
  EXPECT_TRUE(Has(added.Body(), "value=\"k8s, kubernetes\""));
  EXPECT_TRUE(Has(added.Body(), "Synonym group added."));
  const std::string id = Count("SELECT id FROM synonym_groups");
  // The saved group is visible through the current synonym set right after the request.
  EXPECT_EQ(synonyms_->Current()->Alternatives("k8s")->at(0), "kubernetes");

  // Duplicates are judged after lowercasing, so pg and PG clash.
  auto twice = Call("POST", "/admin/synonyms/" + id, adminCookies_, partial_, "words=pg%2C+PG");
  EXPECT_EQ(twice.Code(), 400);
  EXPECT_TRUE(Has(twice.Body(), "<span id=\"synonyms-" + id +
                                    "-message\" class=\"field-message\" aria-live=\"polite\">"
                                    "“pg” is there twice.</span>"));
  auto saved =
      Call("POST", "/admin/synonyms/" + id, adminCookies_, partial_, "words=pg%2Cpostgres");
  EXPECT_EQ(saved.Code(), 200);
  EXPECT_EQ(Count("SELECT words FROM synonym_groups"), "[\"pg\",\"postgres\"]");
  auto removed =
      Call("POST", "/admin/synonyms/" + id + "/delete", adminCookies_, partial_, "confirm=1");
  EXPECT_EQ(removed.Code(), 200);
  EXPECT_TRUE(Has(removed.Body(), "There are no synonym groups yet."));
  // A second delete of the same id shows a not-found message.
  auto gone =
      Call("POST", "/admin/synonyms/" + id + "/delete", adminCookies_, partial_, "confirm=1");
  EXPECT_TRUE(Has(gone.Body(), "There is no such synonym group."));

  // "Add a synonym" from the analytics starts a group with the search text.
  auto start = Call("GET", "/admin/synonyms?add=teh+kettle", adminCookies_);
  // The trailing comma and space leave the field ready for the next word.
  EXPECT_TRUE(Has(start.Body(), "value=\"teh kettle, \""));
}

// A member's searches, and a hit opened from one of them, feed the search log that the analytics
// page reports on.
TEST_F(InsightsPagesTest, AnalyticsFromSearchesAndOpenedHits) {
  const std::string member = SignIn("mia", {"tessary_member"});
  auto found = Call("GET", "/search?q=install", {{"tessary_session", member}});
  ASSERT_EQ(found.Code(), 200);
  std::smatch m;
  const std::string body = found.Body();
  // Result links carry the query as hl, and the first one is taken to open a hit.
  ASSERT_TRUE(std::regex_search(body, m, std::regex("href=\"(/read/[^\"]*\\?hl=install)\"")));
  // The href is HTML-escaped, so &amp; is turned back into & before it is requested.
  std::string link = std::regex_replace(m[1].str(), std::regex("&amp;"), "&");
  EXPECT_EQ(Call("GET", link, {{"tessary_session", member}}).Code(), 200);
  Call("GET", "/search?q=zzqx", {{"tessary_session", member}});
  Call("GET", "/search?q=install&page=2", {{"tessary_session", member}});  // the same search
  // Flushed so the counts below see every logged search.
  ASSERT_TRUE(searchLog_->Flush(testing::Ctx()).has_value());
  // Two rows, because page 2 of install is not logged as a new search.
  EXPECT_EQ(Count("SELECT count(*) FROM search_log"), "2");
  // Opening the hit marks the install row as opened.
  EXPECT_EQ(Count("SELECT opened FROM search_log WHERE query = 'install'"), "1");

  auto page = Call("GET", "/admin/analytics", adminCookies_);
  ASSERT_EQ(page.Code(), 200);
  const std::string html = page.Body();
  // Of the two searches, zzqx found nothing and install led to an opened page.
  EXPECT_TRUE(Has(html,
                  "2 searches from 2026-05-17 to 2026-06-15: 1 found nothing, 1 led to an "
                  "opened page."));
  EXPECT_TRUE(Has(html, "<svg class=\"trend-chart\""));
  // A query that found nothing offers a link that starts a synonym group with it.
  EXPECT_TRUE(Has(html,
                  "<a href=\"/admin/synonyms?add=zzqx\" class=\"btn secondary\">Add a "
                  "synonym</a>"));
  // A period without searches is an empty view; a day that is not one gives the default period.
  auto empty =
      Call("GET", "/admin/analytics?from=1999-01-01&to=1999-01-31", adminCookies_, partial_);
  ASSERT_EQ(empty.Code(), 200);
  EXPECT_TRUE(empty.Body().starts_with("<section id=\"analytics-panel\""));
  EXPECT_TRUE(Has(empty.Body(), "0 searches from 1999-01-01 to 1999-01-31"));
  // An unparsable from falls back to the same period as the first page.
  auto odd = Call("GET", "/admin/analytics?from=yesterday", adminCookies_, partial_);
  EXPECT_TRUE(Has(odd.Body(), "2 searches from 2026-05-17 to 2026-06-15"));
}

}  // namespace
}  // namespace tessary::web
