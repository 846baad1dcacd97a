/*
 * Tests that build a catalog from a temporary tree of product and version directories holding
 * toc*.json files. They check how products, versions and books are found, how table-of-contents
 * rows are parsed or refused with exact messages, and how page navigation follows from item
 * depths. The fixture writes files under a fresh root and opens a Library on it. The Nav tests
 * skip the file system and build a Catalog directly, from product "p", version "1" and a book
 * "main".
 */
#include "docs/catalog.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/testing/temp_dir.h"

namespace tessary::docs {
namespace {

namespace fs = std::filesystem;

class CatalogTest : public ::testing::Test {
 protected:
  // Missing parent directories are created first, so a file several levels deep needs one call.
  // The file is written in binary mode, so the bytes land exactly as given.
  void Write(const fs::path& rel, std::string_view data) {
    fs::create_directories((root_ / rel).parent_path());
    std::ofstream(root_ / rel, std::ios::binary) << data;
  }

  // Opening the library is expected to succeed on any root. Whether the catalog loads is left to
  // the caller, since some tests expect loading to fail.
  Result<std::shared_ptr<const Catalog>> Load() {
    auto lib = Library::Open(root_.string());
    EXPECT_TRUE(lib.has_value());
    return lib->LoadCatalog();
  }

  core::testing::TempDir tmp_{"tessary-catalog"};
  fs::path root_ = tmp_.path();
};

TEST_F(CatalogTest, LoadsProductsVersionsAndBooks) {
  // Only files named toc.json or toc-<id>.json directly inside a version directory make books.
  // Here they become "main", "api", "empty" and "null", while toc.JSON, tocs.json and the file
  // under guide are passed over.
  Write("server/2.1/toc.json", R"([["intro","Introduction",0],["guide/install","Install",1]])");
  Write("server/2.1/toc-api.json", R"([["api/ref","API",0],["intro","Intro again",1]])");
  Write("server/2.1/toc-empty.json", "[]");
  Write("server/2.1/toc-null.json", "null");
  Write("server/2.1/guide/toc-deep.json", "not even json");  // toc files below are ignored
  Write("server/2.1/toc.JSON", "not a toc file");
  Write("server/2.1/tocs.json", "not a toc file");
  Write("server/1.0/page.md", "no toc files: no books");
  fs::create_directories(root_ / "lonely");  // no version: no product

  auto cat = Load();
  ASSERT_TRUE(cat.has_value()) << cat.error().Message();
  const auto& products = (*cat)->Products();
  ASSERT_EQ(products.size(), 1u);
  EXPECT_EQ(products[0].Name, "server");
  ASSERT_EQ(products[0].Versions.size(), 2u);
  EXPECT_EQ(products[0].Versions[0].Name, "1.0");
  EXPECT_TRUE(products[0].Versions[0].Books.empty());
  std::vector<std::string> ids;
  // Books come back sorted by id. A book's title is its first item's title, or its id when it has
  // no items, as "empty" and "null" show.
  for (const Book& b : products[0].Versions[1].Books) ids.push_back(b.ID + ":" + b.Title);
  EXPECT_EQ(ids,
            (std::vector<std::string>{"api:API", "empty:empty", "main:Introduction", "null:null"}));

  EXPECT_EQ((*cat)->BookOf("server", "2.1", "intro"), "api");  // first book in id order
  EXPECT_EQ((*cat)->BookOf("server", "2.1", "guide/install"), "main");
  EXPECT_EQ((*cat)->BookOf("server", "2.1", "missing"), "");
  EXPECT_TRUE((*cat)->HasVersion("server", "1.0"));
  EXPECT_FALSE((*cat)->HasVersion("server", "3.0"));
  // A directory with no version directories below it is not a product, so even an empty version
  // name finds nothing.
  EXPECT_FALSE((*cat)->HasVersion("lonely", ""));
  const Book* main = (*cat)->Book("server", "2.1", "main");
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(main->FirstSlug(), "intro");
  EXPECT_EQ((*cat)->Book("server", "2.1", "nope"), nullptr);
  EXPECT_EQ((*cat)->Book("server", "2.1", "empty")->FirstSlug(), "");

  EXPECT_EQ(main->Title, "Introduction");
  EXPECT_EQ(main->Items,
            (std::vector<TOCItem>{{"intro", "Introduction", 0}, {"guide/install", "Install", 1}}));
  EXPECT_EQ((*cat)->Book("server", "2.1", "empty")->Title, "empty");
  EXPECT_TRUE((*cat)->Book("server", "2.1", "empty")->Items.empty());
}

TEST_F(CatalogTest, LoadErrors) {
  struct Case {
    std::string toc;
    std::string want;
  };
  // Each message starts with the file path relative to the root, then names the row and field that
  // failed. A null row counts as zero fields. A type mismatch of the whole file, or a syntax
  // error, carries no row number.
  const std::string p = "parse p/1/toc.json: ";
  for (const Case& c : std::vector<Case>{
           {R"([["a","A"]])", p + "row 0 has 2 fields, want 3"},
           {R"([["a","A",0],["b","B",1,2]])", p + "row 1 has 4 fields, want 3"},
           {R"([["a","A",0],null])", p + "row 1 has 0 fields, want 3"},
           {R"([[1,"A",0]])",
            p + "row 0 slug: json: cannot unmarshal number into a value of type string"},
           {R"([["a",null,0]])",
            p + "row 0 title: json: cannot unmarshal null into a value of type string"},
           {R"([["a","A","1"]])",
            p + "row 0 depth: json: cannot unmarshal string into a value of type int"},
           {R"([["a","A",1.5]])",
            p + "row 0 depth: json: cannot unmarshal number 1.5 into a value of type int"},
           {R"({"a":1})", p + "json: cannot unmarshal object into a value of type array of arrays"},
           {R"([["a","A",0],"b"])", p + "json: cannot unmarshal string into a value of type array"},
           {R"([["a","A",0])",
            p + "[json.exception.parse_error.101] parse error at line 1, column 13: syntax "
                "error while parsing array - unexpected end of input; expected ']'"},
       }) {
    Write("p/1/toc.json", c.toc);
    auto cat = Load();
    ASSERT_FALSE(cat.has_value()) << c.toc;
    EXPECT_EQ(cat.error().Message(), c.want) << c.toc;
  }

  fs::remove(root_ / "p/1/toc.json");
  // A directory whose name fits the toc pattern is still picked up, then fails on reading, and
  // that fails the whole load.
  fs::create_directories(root_ / "p/1/toc-dir.json");
  auto cat = Load();
  ASSERT_FALSE(cat.has_value());
  EXPECT_EQ(cat.error().Message(), "read toc-dir.json: read p/1/toc-dir.json: is a directory");
}

TEST(ParseTOC, AcceptsWhatTheFormatAllows) {
  // Negative depths, repeated slugs and an empty slug and title are all accepted. A depth that
  // fits a signed 64-bit integer is kept exactly; the next line shows one beyond that range being
  // refused.
  auto items = parseTOC(R"([["a","A",-3],["a","A again",9007199254740993],["",""  ,0]])");
  ASSERT_TRUE(items.has_value()) << items.error().Message();
  EXPECT_EQ(*items, (std::vector<TOCItem>{
                        {"a", "A", -3}, {"a", "A again", 9007199254740993}, {"", "", 0}}));
  EXPECT_FALSE(parseTOC("[[\"a\",\"A\",18446744073709551615]]").has_value());
  auto bad = parseTOC("[[\"a\xff\",\"A\",0]]");  // invalid UTF-8 is replaced, not refused
  ASSERT_TRUE(bad.has_value());
  EXPECT_EQ((*bad)[0].Slug, "a\xEF\xBF\xBD");
}

// Item N gets slug sN and title TN at the given depth, and the book is titled the way the loader
// titles books.
Book bookOfDepths(std::vector<int64_t> depths) {
  Book b;
  b.ID = "main";
  for (size_t i = 0; i < depths.size(); ++i) {
    b.Items.push_back({"s" + std::to_string(i), "T" + std::to_string(i), depths[i]});
  }
  b.Title = b.Items.empty() ? b.ID : b.Items[0].Title;
  return b;
}

Catalog catalogOf(Book b) { return Catalog({Product{"p", {Version{"1", {std::move(b)}}}}}); }

std::vector<std::string> slugs(const std::vector<TOCItem>& items) {
  std::vector<std::string> out;
  for (const auto& i : items) out.push_back(i.Slug);
  return out;
}

using S = std::vector<std::string>;

TEST(Nav, AncestorsSiblingsChildren) {
  struct Case {
    std::vector<int64_t> depths;
    int page;
    S ancestors, siblings, children;
    std::string prev, next;
  };
  // Trace of the first case, depths {0,1,2,1,0} at s3, which has depth 1. The nearest earlier item
  // of smaller depth, s0, is the only ancestor. Siblings are the depth-1 items under s0, which are
  // s1 and s3. The next item, s4, is shallower, so there are no children. Prev and next are simply
  // the adjacent items s2 and s4.
  for (const Case& c : std::vector<Case>{
           {{0, 1, 2, 1, 0}, 3, {"s0"}, {"s1", "s3"}, {}, "s2", "s4"},
           {{0, 2, 2, 1}, 0, {}, {"s0"}, {"s1", "s2"}, "", "s1"},
           {{0, 1, 2, 1, 0}, 0, {}, {"s0", "s4"}, {"s1", "s3"}, "", "s1"},
           {{0, 1, 2, 1, 0}, 2, {"s0", "s1"}, {"s2"}, {}, "s1", "s3"},
           {{5, 3, 4}, 2, {"s1"}, {"s2"}, {}, "s1", ""},  // depth 5 is not an ancestor of 4
           {{1, 1, 1}, 1, {}, {"s0", "s1", "s2"}, {}, "s0", "s2"},
       }) {
    Catalog cat = catalogOf(bookOfDepths(c.depths));
    std::string slug = "s" + std::to_string(c.page);
    auto nav = cat.Nav("p", "1", "main", slug);
    ASSERT_TRUE(nav.has_value());
    EXPECT_EQ(slugs(nav->Ancestors), c.ancestors) << slug;
    EXPECT_EQ(slugs(nav->Siblings), c.siblings) << slug;
    EXPECT_EQ(slugs(nav->Children), c.children) << slug;
    EXPECT_EQ(nav->HiddenBefore, 0);
    EXPECT_EQ(nav->HiddenAfter, 0);
    EXPECT_EQ(nav->Book.Items.size(), c.depths.size());
    EXPECT_EQ(cat.Neighbors("p", "1", "main", slug), std::make_pair(c.prev, c.next));
  }
  // A missing slug or book makes Nav return no value, while Neighbors returns two empty strings
  // instead.
  Catalog cat = catalogOf(bookOfDepths({0, 1}));
  EXPECT_FALSE(cat.Nav("p", "1", "main", "missing").has_value());
  EXPECT_FALSE(cat.Nav("p", "1", "other", "s0").has_value());
  EXPECT_EQ(cat.Neighbors("p", "1", "main", "missing"),
            std::make_pair(std::string(), std::string()));
}

TEST(Nav, SiblingWindow) {
  // A parent with 250 children.
  std::vector<int64_t> depths{0};
  // s0 is the parent and s1 to s250 are its children, so sibling position h is slug s(h+1).
  depths.insert(depths.end(), 250, 1);
  Catalog cat = catalogOf(bookOfDepths(depths));
  struct Case {
    int h;  // the page's position among the siblings
    int64_t first, before, after;
  };
  // The window always holds 100 siblings, so HiddenBefore + 100 + HiddenAfter = 250. The cases fit
  // a window starting 50 before the page, clamped to 0..150. For example, h=199 starts at 149 and
  // hides 1 after, while h=249 would start at 199 but is held at 150.
  for (const Case& c : std::vector<Case>{
           {199, 149, 149, 1},
           {10, 0, 0, 150},
           {249, 150, 150, 0},
           {50, 0, 0, 150},
           {51, 1, 1, 149},
       }) {
    auto nav = cat.Nav("p", "1", "main", "s" + std::to_string(c.h + 1));
    ASSERT_TRUE(nav.has_value());
    ASSERT_EQ(nav->Siblings.size(), 100u);
    EXPECT_EQ(nav->Siblings.front().Slug, "s" + std::to_string(c.first + 1)) << c.h;
    EXPECT_EQ(nav->HiddenBefore, c.before) << c.h;
    EXPECT_EQ(nav->HiddenAfter, c.after) << c.h;
  }
}

// After the rename the items are s0, s1, s0. Neighbors of s0 are taken at its last position, index
// 2, so prev is s1 and there is no next.
TEST(Nav, RepeatedSlugUsesLastPosition) {
  Book b = bookOfDepths({0, 0, 0});
  b.Items[2].Slug = "s0";
  Catalog cat = catalogOf(b);
  EXPECT_EQ(cat.Neighbors("p", "1", "main", "s0"),
            std::make_pair(std::string("s1"), std::string()));
}

}  // namespace
}  // namespace tessary::docs
