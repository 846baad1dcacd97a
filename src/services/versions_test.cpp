/*
 * Tests VersionService against a small docs tree of product p in versions 1.0 and 2.0. The fixture
 * writes the files and builds the index before the service is created. The tests cover the sorting
 * of pages into changed, added, removed and unchanged, titles, single-page comparisons, not-found
 * cases and re-reading of a file edited in place. The last test runs an index with version status
 * files.
 */
#include "services/versions.h"

#include <gtest/gtest.h>

#include "services/testing/index_test_fixture.h"

namespace tessary::services {
namespace {

// Product p: 1.0 and 2.0. Between them "a" changed one paragraph, "b" changed only its front
// matter, "c" is the same, "gone" was removed, "fresh" was added.
class VersionsTest : public testing::DocsTest {
 protected:
  // The tables of contents are chosen so that "a" has a title only in 1.0's table and "fresh" only
  // in 2.0's.
  VersionsTest() {
    Write("p/1.0/toc.json", R"([["a", "Page A", 0], ["gone", "Gone page", 0]])");
    Write("p/1.0/a.md", "# A\n\nFirst paragraph about setup.\n\nSecond paragraph stays.\n");
    Write("p/1.0/b.md", "---\nfetched: 2025\n---\n# B\n\nSame text.\n");
    Write("p/1.0/c.txt", "same\nlines\n");
    Write("p/1.0/gone.md", "# Gone\n\nOnly here.\n");
    Write("p/2.0/toc.json", R"([["fresh", "Fresh page", 0]])");
    Write("p/2.0/a.md", "# A\n\nFirst paragraph about the setup.\n\nSecond paragraph stays.\n");
    Write("p/2.0/b.md", "---\nfetched: 2026\n---\n# B\n\nSame   text.\n");
    Write("p/2.0/c.txt", "same\nlines\n");
    Write("p/2.0/fresh.md", "# Fresh\n");
    // The index must exist before the service, whose checks of versions read the indexer's
    // catalog.
    NewIx();
    versions_ = std::make_unique<VersionService>(*lib_, *indexer_);
  }

  std::unique_ptr<VersionService> versions_;
};

TEST_F(VersionsTest, ChangesByContent) {
  auto c = versions_->Changes("p", "1.0", "2.0");
  ASSERT_TRUE(c.has_value()) << c.error().Message();
  auto slugs = [](const std::vector<PageChange>& v) {
    std::vector<std::string> out;
    for (const auto& p : v)
      out.push_back(p.Slug + ":" + p.Title + ":" + std::to_string(p.ChangedBlocks));
    return out;
  };
  // The title of "a" comes from 1.0's table, because 2.0's does not list it; one paragraph
  // differs, so one block changed.
  EXPECT_EQ(slugs(c->Changed), (std::vector<std::string>{"a:Page A:1"}));
  EXPECT_EQ(slugs(c->Added), (std::vector<std::string>{"fresh:Fresh page:0"}));
  EXPECT_EQ(slugs(c->Removed), (std::vector<std::string>{"gone:Gone page:0"}));
  // c has equal bytes; b has different bytes but equal blocks once front matter and white space
  // are set aside, so both count.
  EXPECT_EQ(c->Unchanged, 2) << "b differs only in front matter and white space";

  auto self = versions_->Changes("p", "2.0", "2.0");
  ASSERT_TRUE(self.has_value());
  EXPECT_TRUE(self->Changed.empty() && self->Added.empty() && self->Removed.empty());
  // Comparing 2.0 with itself puts all four of its pages, a, b, c and fresh, among the unchanged,
  // because their bytes are equal.
  EXPECT_EQ(self->Unchanged, 4);

  // An unknown To version, an unknown From version and an unknown product each fail as not found,
  // before any listing.
  for (auto [product, from, to] :
       {std::tuple{"p", "1.0", "3.0"}, {"p", "0.1", "2.0"}, {"q", "1.0", "2.0"}}) {
    auto bad = versions_->Changes(product, from, to);
    ASSERT_FALSE(bad.has_value());
    EXPECT_TRUE(bad.error().Is(ErrNotFound)) << bad.error().Message();
  }
}

TEST_F(VersionsTest, ComparePages) {
  auto a = versions_->Compare("p", "1.0", "2.0", "a");
  ASSERT_TRUE(a.has_value()) << a.error().Message();
  // Compare takes the title from the parsed page's heading, "A", not from the table of contents.
  EXPECT_EQ(a->Title, "A");
  EXPECT_TRUE(a->InFrom && a->InTo);
  EXPECT_EQ(a->Diff.Changed(), 1);

  auto same = versions_->Compare("p", "1.0", "1.0", "a");
  ASSERT_TRUE(same.has_value());
  EXPECT_EQ(same->Diff.Changed(), 0);

  auto removed = versions_->Compare("p", "1.0", "2.0", "gone");
  ASSERT_TRUE(removed.has_value());
  EXPECT_TRUE(removed->InFrom);
  EXPECT_FALSE(removed->InTo);
  // The page exists only in 1.0, so each of its two blocks comes out as a removed row.
  ASSERT_EQ(removed->Diff.Rows.size(), 2u);
  EXPECT_EQ(removed->Diff.Rows[0].Kind, docs::Change::kRemoved);

  auto added = versions_->Compare("p", "1.0", "2.0", "fresh");
  ASSERT_TRUE(added.has_value());
  EXPECT_EQ(added->Title, "Fresh");
  ASSERT_EQ(added->Diff.Rows.size(), 1u);
  EXPECT_EQ(added->Diff.Rows[0].Kind, docs::Change::kAdded);

  // A slug missing from both versions, an unknown version, and a slug that climbs out of its
  // version directory all come back as not found.
  for (auto [version, slug] : {std::pair{"1.0", "nowhere"}, {"9.9", "a"}, {"1.0", "../2.0/a"}}) {
    auto bad = versions_->Compare("p", version, "2.0", slug);
    ASSERT_FALSE(bad.has_value()) << slug;
    EXPECT_TRUE(bad.error().Is(ErrNotFound)) << bad.error().Message();
  }

  // A file edited in place is read again, not taken from the cache.
  Write("p/2.0/a.md", "# A\n\nFirst paragraph about setup.\n\nSecond paragraph stays.\n");
  // The rewritten file is four bytes shorter, and the touch also moves its modification time, so
  // the cached blocks fail the size and time check and the page is parsed again; its text now
  // equals 1.0's.
  Touch("p/2.0/a.md");
  auto again = versions_->Compare("p", "1.0", "2.0", "a");
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->Diff.Changed(), 0);
}

// Only 2.0's status file is expected to fail; the run still succeeds and adds the eight pages of
// both versions, 1.0 gets its status, and 2.0 records a status error.
TEST_F(VersionsTest, MalformedStatusFileFailsThatFileOfTheRun) {
  Write("p/2.0/version.json", "{\"status\": \"beta\"}");
  Write("p/1.0/version.json", "{\"status\": \"end-of-life\"}");
  NewIx();
  const IndexRun run = RunToEnd();
  EXPECT_EQ(run.Status, RunStatus::kSucceeded);
  EXPECT_EQ(run.Failed, 1);
  EXPECT_EQ(run.Added, 8);
  const auto catalog = indexer_->Catalog();
  EXPECT_EQ(catalog->FindVersion("p", "1.0")->Status, docs::VersionStatus::kEndOfLife);
  EXPECT_FALSE(catalog->FindVersion("p", "2.0")->StatusError.empty());
}

}  // namespace
}  // namespace tessary::services
