/*
 * Tests PageService against a small library written by the fixture: a table of contents listing a,
 * b and c, three text pages in it and one page outside it, indexed once before the service is
 * built. The tests check the fields of a rendered page and what Get returns for bad lookups. They
 * check how the render cache counts hits, misses and entries as files are touched, rewritten and
 * evicted. They also check that book navigation follows the indexer's latest run, not the files on
 * disk.
 */
#include "services/pages.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "services/testing/index_test_fixture.h"

namespace tessary::services {
namespace {

using testing::Ctx;

class PagesTest : public testing::DocsTest {
 protected:
  PagesTest() {
    Write("p/1.0/toc.json", R"([["a", "A", 0], ["b", "B", 1], ["c", "C", 0]])");
    Write("p/1.0/a.txt", "first");
    Write("p/1.0/b.txt", "---\ntitle: Bee\nsource: https://example.com/b\n---\nsecond <page>");
    Write("p/1.0/c.txt", "third");
    Write("p/1.0/loose.txt", "in no book");
    NewIx();
    pages_ = std::make_unique<PageService>(*lib_, *indexer_);
  }

  std::unique_ptr<PageService> pages_;
};

TEST_F(PagesTest, PageFields) {
  auto page = pages_->Get("p", "1.0", "b");
  ASSERT_TRUE(page.has_value()) << page.error().Message();
  EXPECT_EQ(page->Product, "p");
  EXPECT_EQ(page->Slug, "b");
  EXPECT_EQ(page->Title, "Bee");
  EXPECT_EQ(page->Source, "https://example.com/b");
  EXPECT_EQ(page->Format, "text");
  EXPECT_EQ(page->Raw, "second <page>");
  // Raw is the body after the front matter block, which supplied Title and Source; HTML wraps the
  // body in pre with the angle brackets escaped.
  EXPECT_EQ(page->HTML, "<pre>second &lt;page&gt;</pre>");
  EXPECT_EQ(std::tie(page->Book, page->Prev, page->Next), std::make_tuple("main", "a", "c"));

  auto first = pages_->Get("p", "1.0", "a");
  ASSERT_TRUE(first.has_value());
  // The first page of the book has no Prev, and a page missing from the table of contents (loose)
  // has no Book and no neighbours.
  EXPECT_EQ(std::tie(first->Prev, first->Next), std::make_tuple("", "b"));

  auto loose = pages_->Get("p", "1.0", "loose");
  ASSERT_TRUE(loose.has_value());
  EXPECT_EQ(std::tie(loose->Book, loose->Prev, loose->Next), std::make_tuple("", "", ""));

  // Each case must fail with ErrNotFound rather than another error: an unknown slug, an unknown
  // version, a slug climbing out through "..", and an unknown product.
  for (auto [product, version, slug] : {std::tuple{"p", "1.0", "nope"},
                                        {"p", "2.0", "a"},
                                        {"p", "1.0", "../1.0/a"},
                                        {"q", "1.0", "a"}}) {
    auto missing = pages_->Get(product, version, slug);
    ASSERT_FALSE(missing.has_value()) << slug;
    EXPECT_TRUE(missing.error().Is(ErrNotFound)) << missing.error().Message();
  }
}

TEST_F(PagesTest, CacheHitStaleAndChangedContent) {
  // The first Get is a miss that fills the cache and the second is a hit with the same HTML, so
  // Hits and Misses are both 1.
  ASSERT_TRUE(pages_->Get("p", "1.0", "a").has_value());
  auto again = pages_->Get("p", "1.0", "a");
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->HTML, "<pre>first</pre>");
  EXPECT_EQ(pages_->Stats().Hits, 1u);
  EXPECT_EQ(pages_->Stats().Misses, 1u);

  // A new modification time with the same bytes: rendered again, entry replaced.
  Touch("p/1.0/a.txt");
  ASSERT_TRUE(pages_->Get("p", "1.0", "a").has_value());
  // Misses goes to 2 while Entries stays 1, so the stale entry was replaced rather than kept
  // beside the new one.
  EXPECT_EQ(pages_->Stats().Misses, 2u);
  EXPECT_EQ(pages_->Stats().Entries, 1u);
  ASSERT_TRUE(pages_->Get("p", "1.0", "a").has_value());
  EXPECT_EQ(pages_->Stats().Hits, 2u);

  // New content of another size: never served from the old entry.
  Write("p/1.0/a.txt", "first, edited");
  auto edited = pages_->Get("p", "1.0", "a");
  ASSERT_TRUE(edited.has_value());
  EXPECT_EQ(edited->HTML, "<pre>first, edited</pre>");
}

TEST_F(PagesTest, LeastRecentlyUsedIsEvicted) {
  // Reading 257 distinct pages leaves exactly kCapacity entries. Reading many/256 again is a hit,
  // while many/0 misses again, raising Misses from 257 to 258.
  for (int i = 0; i < 257; ++i) Write(fmt::format("p/1.0/many/{}.txt", i), fmt::format("{}", i));
  for (int i = 0; i < 257; ++i) {
    ASSERT_TRUE(pages_->Get("p", "1.0", fmt::format("many/{}", i)).has_value());
  }
  EXPECT_EQ(pages_->Stats().Entries, PageService::kCapacity);
  ASSERT_TRUE(pages_->Get("p", "1.0", "many/256").has_value());  // the newest is still there
  EXPECT_EQ(pages_->Stats().Hits, 1u);
  ASSERT_TRUE(pages_->Get("p", "1.0", "many/0").has_value());  // the oldest was evicted
  EXPECT_EQ(pages_->Stats().Hits, 1u);
  EXPECT_EQ(pages_->Stats().Misses, 258u);
}

// Book and neighbours follow the catalog of the latest run.
TEST_F(PagesTest, NavigationFollowsTheCurrentCatalog) {
  Write("p/1.0/toc.json", R"([["c", "C", 0], ["a", "A", 0]])");
  // Before the run the old navigation still holds: a's Next is b even though the new file drops b.
  EXPECT_EQ(pages_->Get("p", "1.0", "a")->Next, "b");  // until a run loads the new catalog
  auto done = indexer_->Run(Ctx(), RunMode::kIncremental, RunTrigger::kAdmin, "");
  ASSERT_TRUE(done.has_value());
  auto page = pages_->Get("p", "1.0", "a");
  ASSERT_TRUE(page.has_value());
  // After the incremental run, a follows c and ends the list, and b, now outside the catalog, has
  // no Book.
  EXPECT_EQ(std::tie(page->Prev, page->Next), std::make_tuple("c", ""));
  EXPECT_EQ(pages_->Get("p", "1.0", "b")->Book, "");
}

}  // namespace
}  // namespace tessary::services
