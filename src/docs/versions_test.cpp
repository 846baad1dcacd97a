/*
 * Checks the version order, status-file decoding and cross-version page links against a small
 * in-memory catalog, then status loading from a real directory tree and the escaping of version
 * addresses. The VersionLinks fixture pairs a Catalog with a set of "version/slug" strings that
 * its PageExists callback looks up, so each case can be traced by hand from the catalog and that
 * set. Nearest, Latest and Switcher all run through that one callback.
 */
#include "docs/versions.h"

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "core/testing/temp_dir.h"

namespace tessary::docs {
namespace {

// Each pair is checked in both directions, so the order must be antisymmetric as well as correct;
// "9.9" before "10" shows the leading digit runs compare as numbers and not byte-wise, where "9"
// would sort after "1".
TEST(VersionOrder, NumbersCompareAsNumbersAndSuffixesAsPreReleases) {
  // Each pair is older, newer.
  for (auto [older, newer] : {std::pair{"1.9", "1.10"},
                              {"1.0", "2.0"},
                              {"2.0", "2.0.1"},
                              {"2.0-beta", "2.0"},
                              {"2.0rc1", "2.0"},
                              {"2.0~rc", "2.0"},
                              {"2.0-alpha", "2.0-beta"},
                              {"v1.9", "v1.10"},
                              {"2.x", "2.1"},
                              {"9.9", "10"},
                              {"3.2", "latest"}}) {
    EXPECT_LT(CompareVersions(older, newer), 0) << older << " < " << newer;
    EXPECT_GT(CompareVersions(newer, older), 0) << newer << " > " << older;
  }
  EXPECT_EQ(CompareVersions("1.0", "1.0"), 0);
  // "01" and "1" are equal as numbers but written differently; a nonzero result keeps the order
  // total, so two distinct names never tie.
  EXPECT_NE(CompareVersions("01", "1"), 0) << "a total order: differently written names differ";
}

TEST(VersionStatusFile, ParsesStatusAndLabelAndRefusesTheRest) {
  auto pre = ParseVersionStatus(R"({"status": "pre-release", "label": " Beta 2 "})");
  ASSERT_TRUE(pre.has_value()) << pre.error().Message();
  EXPECT_EQ(pre->Status, VersionStatus::kPreRelease);
  // The decoder drops the spaces around the label.
  EXPECT_EQ(pre->Label, "Beta 2");
  auto eol = ParseVersionStatus(R"({"status": "end-of-life"})");
  ASSERT_TRUE(eol.has_value());
  EXPECT_EQ(eol->Status, VersionStatus::kEndOfLife);
  // "release" decodes to kNone, the same status as a version with no status file.
  EXPECT_EQ(ParseVersionStatus(R"({"status": "release"})")->Status, VersionStatus::kNone);

  // Each bad input is matched by a substring of its message: "{" relies on the JSON library's
  // wording, a numeric status gets the same message as an unknown word, and "stauts" shows the
  // misspelt-member rule.
  for (auto [data, want] : {std::pair{"{", "parse error"},
                            {"[]", "want a JSON object"},
                            {"{}", "status: want one of"},
                            {R"({"status": "beta"})", "status: want one of"},
                            {R"({"status": 1})", "status: want one of"},
                            {R"({"status": "release", "label": 2})", "label: want a string"},
                            {R"({"status": "release", "stauts": "x"})", "unknown member"}}) {
    auto r = ParseVersionStatus(data);
    ASSERT_FALSE(r.has_value()) << data;
    // A substring check, so a message may carry more detail, such as the allowed words or the
    // offending member's name.
    EXPECT_NE(r.error().Message().find(want), std::string::npos) << r.error().Message();
  }
}

// A small library: product p with versions 1.0 (end of life), 1.9, 1.10 (the newest release),
// 2.0-beta (pre-release); and product solo with one pre-release only.
class VersionLinks : public ::testing::Test {
 protected:
  // Only name, status and books are set; a version built without books has no start page, so
  // Nearest can find nothing in it beyond what the callback reports.
  static Version V(std::string name, VersionStatus s, std::vector<Book> books = {}) {
    Version v;
    v.Name = std::move(name);
    v.Status = s;
    v.Books = std::move(books);
    return v;
  }

  // The versions are listed out of order (1.10 before 1.9), so the tests show the catalog orders
  // them by CompareVersions and not by position. Only 1.10 has a book, and that book's first item
  // "start" is its start page.
  VersionLinks()
      : catalog_(
            {Product{
                 .Name = "p",
                 .Versions =
                     {V("1.0", VersionStatus::kEndOfLife),
                      V("1.10", VersionStatus::kNone,
                        {Book{.ID = "main", .Title = "Start", .Items = {{"start", "Start", 0}}}}),
                      V("1.9", VersionStatus::kNone), V("2.0-beta", VersionStatus::kPreRelease)}},
             Product{.Name = "solo", .Versions = {V("0.1", VersionStatus::kPreRelease)}}}) {}

  // Captures this, so the callback must not outlive the fixture; it joins version and slug with
  // "/" and looks the result up in pages_.
  PageExists Exists() const {
    return [this](std::string_view version, std::string_view slug) {
      return pages_.contains(std::string(version) + "/" + std::string(slug));
    };
  }

  Catalog catalog_;
  // 1.10 has "guide/index" but not "guide", no release has "guide/gone" or "nowhere", and 2.0-beta
  // has "guide/install", which Latest must pass over.
  std::set<std::string> pages_{
      "1.0/guide/install", "1.0/guide",  "1.9/guide/install", "1.9/guide",
      "1.10/guide/index",  "1.10/start", "1.10/api/old",      "2.0-beta/guide/install",
      "2.0-beta/start",
  };
};

TEST_F(VersionLinks, NewestFirstAndNewestRelease) {
  std::vector<std::string> names;
  for (const Version* v : catalog_.NewestFirst("p")) names.push_back(v->Name);
  EXPECT_EQ(names, (std::vector<std::string>{"2.0-beta", "1.10", "1.9", "1.0"}));
  ASSERT_NE(catalog_.Newest("p"), nullptr);
  EXPECT_EQ(catalog_.Newest("p")->Name, "1.10") << "a pre-release is not the newest release";
  ASSERT_NE(catalog_.Newest("solo"), nullptr);
  EXPECT_EQ(catalog_.Newest("solo")->Name, "0.1") << "only pre-releases: the newest of them";
  EXPECT_EQ(catalog_.Newest("nope"), nullptr);
  EXPECT_TRUE(catalog_.NewestFirst("nope").empty());

  // Returns 0 for a name absent from the ranks, below any real rank.
  const auto ranks = VersionRanks(catalog_, "p");
  auto rank = [&](std::string_view v) {
    for (const auto& [name, r] : ranks) {
      if (name == v) return r;
    }
    return int64_t{0};
  };
  EXPECT_GT(rank("1.10"), rank("1.9"));
  EXPECT_GT(rank("1.9"), rank("1.0"));
  // The end-of-life 1.0 still ranks above the pre-release, though 2.0-beta is newer by name.
  EXPECT_GT(rank("1.0"), rank("2.0-beta")) << "releases before pre-releases";
}

TEST_F(VersionLinks, NearestPageLatestAndSwitcher) {
  struct Case {
    std::string version, slug;
    std::string want;  // "" for nowhere
    Found how;
  };
  // Traces: 1.10 lacks "guide/install" and "guide" but has "guide/index", so kParent with that
  // slug; 1.10 has none of "manual/install", "manual" or "manual/index", so its start page
  // "start"; 1.9 has no books, so the same search gives nullopt; an empty slug also yields the
  // start page.
  const Case nearest[] = {
      {"1.9", "guide/install", "guide/install", Found::kSame},
      // Removed page: its parent (here the parent's index page).
      {"1.10", "guide/install", "guide/index", Found::kParent},
      {"1.0", "guide/install/deep", "guide/install", Found::kParent},
      // Renamed parent: nothing on the way up, so the first page of the first book.
      {"1.10", "manual/install", "start", Found::kStart},
      // No book and no parent: nowhere.
      {"1.9", "manual/install", "", Found::kSame},
      {"1.10", "", "start", Found::kStart},
  };
  for (const Case& c : nearest) {
    const Version* v = catalog_.FindVersion("p", c.version);
    ASSERT_NE(v, nullptr);
    auto got = Nearest(*v, c.slug, Exists());
    // An empty want means nullopt is expected; the case's how is then not checked.
    if (c.want.empty()) {
      EXPECT_FALSE(got.has_value()) << c.version << " " << c.slug;
      continue;
    }
    ASSERT_TRUE(got.has_value()) << c.version << " " << c.slug;
    EXPECT_EQ(got->Slug, c.want) << c.version << " " << c.slug;
    EXPECT_EQ(got->How, c.how) << c.version << " " << c.slug;
    // The link always stays in the version it was asked for.
    EXPECT_EQ(got->Version, c.version);
  }

  // Latest: the newest release that has the page (pre-releases skipped), else the nearest page
  // in the newest release.
  const std::tuple<std::string, std::string, std::string, Found> latest[] = {
      {"guide/install", "1.9", "guide/install", Found::kSame},
      {"api/old", "1.10", "api/old", Found::kSame},
      {"guide/gone", "1.10", "guide/index", Found::kParent},
      {"nowhere", "1.10", "start", Found::kStart},
  };
  // guide/install: 1.10 lacks it and 1.9 has it, so 1.9 wins even though 2.0-beta is newer and has
  // it too; guide/gone and nowhere exist in no release, so Nearest runs in 1.10, the newest
  // release, giving its parent index page and then its start page.
  for (const auto& [slug, version, to, how] : latest) {
    auto got = Latest(catalog_, "p", slug, Exists());
    ASSERT_TRUE(got.has_value()) << slug;
    EXPECT_EQ(std::tie(got->Version, got->Slug, got->How), std::tie(version, to, how)) << slug;
  }
  // An unknown product has no versions, so nothing is found.
  EXPECT_FALSE(Latest(catalog_, "nope", "a", Exists()).has_value());

  // The switcher: every version newest first; the current one links to itself.
  std::vector<std::string> rows;
  // Each row encodes one entry: the name, "*" when current, "!" when Catalog::Newest, then the
  // link's slug marked "=" same, "^" parent, "@" start, or "-" for no link.
  for (const SwitchEntry& e : Switcher(catalog_, "p", "1.9", "guide/install", Exists())) {
    std::string row = e.Version->Name + (e.Current ? "*" : "") + (e.Newest ? "!" : "") + " ";
    row += e.Link ? e.Link->Slug + (e.Link->How == Found::kSame     ? "="
                                    : e.Link->How == Found::kParent ? "^"
                                                                    : "@")
                  : "-";
    rows.push_back(row);
  }
  // The rows run newest first and include the pre-release; only 1.10 gets "!", and it reaches the
  // page through guide/index, while every other version has the page itself.
  EXPECT_EQ(rows, (std::vector<std::string>{"2.0-beta guide/install=", "1.10! guide/index^",
                                            "1.9* guide/install=", "1.0 guide/install="}));
}

// Writes a library tree: 1.0 with a valid status and label, 2.0 with broken JSON but a table of
// contents, and 3.0 as a pre-release with no books.
TEST(VersionStatusLoad, MalformedFileLeavesARelease) {
  core::testing::TempDir tmp("tessary-versions");
  const std::filesystem::path root = tmp.path();
  auto write = [&](const std::string& rel, std::string_view data) {
    std::filesystem::create_directories((root / rel).parent_path());
    std::ofstream(root / rel, std::ios::binary) << data;
  };
  write("p/1.0/version.json", R"({"status": "end-of-life", "label": "Old"})");
  write("p/2.0/version.json", "{not json");
  write("p/2.0/toc.json", R"([["a", "A", 0]])");
  write("p/3.0/version.json", R"({"status": "pre-release"})");
  auto lib = Library::Open(root.string());
  ASSERT_TRUE(lib.has_value());
  auto cat = lib->LoadCatalog();
  ASSERT_TRUE(cat.has_value()) << "a bad status file never fails the catalog";
  const Version* v1 = (*cat)->FindVersion("p", "1.0");
  ASSERT_NE(v1, nullptr);
  EXPECT_EQ(v1->Status, VersionStatus::kEndOfLife);
  EXPECT_EQ(v1->Label, "Old");
  const Version* v2 = (*cat)->FindVersion("p", "2.0");
  ASSERT_NE(v2, nullptr);
  // The broken file leaves 2.0 a release with its book loaded; the error text is kept in
  // StatusError, prefixed with "parse" and the path relative to the root.
  EXPECT_EQ(v2->Status, VersionStatus::kNone);
  EXPECT_EQ(v2->Books.size(), 1u);
  EXPECT_TRUE(v2->StatusError.starts_with("parse p/2.0/version.json: ")) << v2->StatusError;
  // 2.0 is the newest release, because 3.0 is a pre-release and 1.0 is older.
  EXPECT_EQ((*cat)->Newest("p")->Name, "2.0");
}

// A space becomes %20 and '?' becomes %3F in every segment, while "/" inside the slug stays a
// separator.
TEST(VersionPaths, EscapeEverySegment) {
  EXPECT_EQ(LatestPath("a b", "guide/x y"), "/read/a%20b/latest/guide/x%20y");
  EXPECT_EQ(DiffPath("p", "1.0", "2.0", "guide/in?stall"), "/diff/p/1.0/2.0/guide/in%3Fstall");
  EXPECT_EQ(ChangesPath("p", "1 0", "2.0"), "/changes/p/1%200/2.0");
}

}  // namespace
}  // namespace tessary::docs
