/*
 * Tests Search on a tree where page "a" exists in 1.0, 2.0 and the pre-release 3.0-beta, and page
 * "b" only in 1.0. A search across versions folds the matches of one page into a single hit, shown
 * in the newest release, with the other versions listed beside it; totals and version facets still
 * count every matching version. Limit and Offset step over pages, and naming one product version
 * turns grouping off.
 */
#include "services/search.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "services/testing/index_test_fixture.h"

namespace tessary::services {
namespace {

// One page in three versions of p, the newest a pre-release, and another page in one.
class SearchTest : public testing::DocsTest {
 protected:
  SearchTest() {
    Write("p/1.0/a.md", "# A\n\nSecond paragraph stays.\n");
    Write("p/1.0/b.md", "# B\n\nAnother paragraph here.\n");
    Write("p/2.0/a.md", "# A\n\nThe second paragraph stays.\n");
    // This status file marks 3.0-beta as a pre-release, which is why 2.0 is the version shown for
    // the grouped hit.
    Write("p/3.0-beta/version.json", "{\"status\": \"pre-release\"}");
    Write("p/3.0-beta/a.md", "# A\n\nSecond paragraph stays.\n");
    NewIx();
    RunToEnd();
  }
};

TEST_F(SearchTest, GroupsTheVersionsOfAPage) {
  obs::Nop nop;
  // "paragraph stays" matches the three a.md files but not b.md, whose text is "Another paragraph
  // here".
  const search::Query q{.Text = "paragraph stays", .Rank = RankVersions(indexer_->Catalog())};
  auto grouped = Search(*index_, nop, "web", q);
  ASSERT_TRUE(grouped.has_value()) << grouped.error().Message();
  EXPECT_TRUE(grouped->Grouped);
  EXPECT_EQ(grouped->Total, 3u) << "every matching version still counts";
  EXPECT_EQ(grouped->Pages, 1u);
  ASSERT_EQ(grouped->Hits.size(), 1u);
  EXPECT_EQ(grouped->Hits[0].Version, "2.0") << "the newest release, not the pre-release";
  EXPECT_EQ(grouped->Hits[0].OtherVersions, (std::vector<std::string>{"1.0", "3.0-beta"}));
  int64_t facetTotal = 0;
  for (const auto& f : grouped->Versions) facetTotal += f.Count;
  EXPECT_EQ(facetTotal, 3) << "the facets count every version";

  // Limit and offset count pages.
  std::vector<std::string> slugs;
  // "paragraph" matches four documents (three versions of a, plus b), which group into two pages.
  // With Limit 1, offsets 0 and 1 each return one page, and sorting the slugs checks that both
  // came back, in whatever rank order.
  for (int64_t offset : {0, 1}) {
    auto page = Search(*index_, nop, "web",
                       {.Text = "paragraph", .Limit = 1, .Offset = offset, .Rank = q.Rank});
    ASSERT_TRUE(page.has_value());
    EXPECT_EQ(page->Total, 4u);
    EXPECT_EQ(page->Pages, 2u);
    ASSERT_EQ(page->Hits.size(), 1u);
    slugs.push_back(page->Hits[0].Slug);
  }
  std::sort(slugs.begin(), slugs.end());
  EXPECT_EQ(slugs, (std::vector<std::string>{"a", "b"}));

  // Limited to one version: no grouping.
  search::Query one = q;
  one.Product = "p";
  one.Version = "1.0";
  auto single = Search(*index_, nop, "web", one);
  ASSERT_TRUE(single.has_value());
  EXPECT_FALSE(single->Grouped);
  ASSERT_EQ(single->Hits.size(), 1u);
  EXPECT_TRUE(single->Hits[0].OtherVersions.empty());
}

}  // namespace
}  // namespace tessary::services
