// Versions on the website, in-process over a small library of its own: the switcher, the banner
// and the canonical link of the read page, the "latest" address, and the comparison and changes
// pages.
#include <filesystem>
#include <fstream>

#include "web/test_support.h"
#include "web/views/search.h"

namespace tessary::web {
namespace {

bool Has(const std::string& body, std::string_view needle) {
  return body.find(needle) != std::string::npos;
}

// Product p: 1.0 (end of life), 1.9, 1.10 (the newest release), 2.0-beta (pre-release, "Beta 2").
// guide/install is in 1.0, 1.9 and 2.0-beta; 1.10 moved it under guide/index. Product q has a
// version named "latest" beside 1.0.
class VersionsPageTest : public testing::WebTest {
 protected:
  std::string DocsDir() override {
    const std::string root = dir_.path() + "/docs";
    auto write = [&](const std::string& rel, const std::string& data) {
      std::filesystem::create_directories(std::filesystem::path(root + "/" + rel).parent_path());
      std::ofstream(root + "/" + rel, std::ios::binary) << data;
    };
    write("p/1.0/version.json", R"({"status": "end-of-life"})");
    write("p/1.0/guide/install.md", "# Install\n\nUse apt to install it.\n\nThen start it.\n");
    write("p/1.9/guide/install.md",
          "# Install\n\nUse apt or dnf to install it.\n\nThen start it.\n");
    write("p/1.9/only-old.md", "# Old\n");
    write("p/1.10/toc.json", R"([["start", "Start", 0], ["guide/index", "Guide", 0]])");
    write("p/1.10/start.md", "# Start\n");
    write("p/1.10/guide/index.md", "# Guide\n\nInstalling moved here.\n");
    write("p/2.0-beta/version.json", R"({"status": "pre-release", "label": "Beta 2"})");
    write("p/2.0-beta/guide/install.md", "# Install\n\nUse the installer.\n");
    write("q/1.0/a.md", "# A one\n");
    write("q/latest/a.md", "# A latest\n");
    return root;
  }

  void SetUp() override {
    testing::WebTest::SetUp();
    Build();
    cookies_ = {{"tessary_session", SignIn("mia", {"tessary_member"})}};
  }

  http::ResponseRecorder Get(const std::string& target) { return Call("GET", target, cookies_); }

  std::map<std::string, std::string> cookies_;
};

TEST_F(VersionsPageTest, SwitcherBannerAndCanonical) {
  auto w = Get("/read/p/1.9/guide/install");
  ASSERT_EQ(w.Code(), 200) << w.Body();
  const std::string& b = w.Body();
  // Newest first; each version links to the page or its nearest page, and says which.
  const size_t beta = b.find(">2.0-beta (Beta 2)</a>");
  const size_t v110 = b.find(">1.10</a>");
  const size_t v19 = b.find(">1.9</a>");
  const size_t v10 = b.find(">1.0</a>");
  ASSERT_NE(beta, std::string::npos) << b;
  EXPECT_TRUE(beta < v110 && v110 < v19 && v19 < v10);
  EXPECT_TRUE(Has(b,
                  "href=\"/read/p/2.0-beta/guide/install\">2.0-beta (Beta 2)</a> <span "
                  "class=\"badge warning\">pre-release</span> <span class=\"hint\">this page"));
  EXPECT_TRUE(Has(b,
                  "href=\"/read/p/1.10/guide/index\">1.10</a> <span class=\"badge "
                  "complete\">newest</span> <span class=\"hint\">nearest parent page"));
  EXPECT_TRUE(Has(b, "href=\"/read/p/1.9/guide/install\" aria-current=\"page\">1.9</a>"));
  EXPECT_TRUE(Has(b, "<span class=\"badge danger\">end of life</span>"));
  // Compare with …: always from the older version to the newer.
  EXPECT_TRUE(Has(b, "href=\"/diff/p/1.9/2.0-beta/guide/install\""));
  EXPECT_TRUE(Has(b, "href=\"/diff/p/1.0/1.9/guide/install\""));
  // An older version: the banner goes to the nearest page of the newest release.
  EXPECT_TRUE(Has(b, "You are reading p 1.9, an older version. The newest version is 1.10."));
  EXPECT_TRUE(Has(b, "href=\"/read/p/1.10/guide/index\">Go to the nearest page in 1.10</a>"));
  // The newest release that has the page is 1.9 itself.
  EXPECT_TRUE(Has(b, "<link rel=\"canonical\" href=\"/read/p/1.9/guide/install\">"));

  auto eol = Get("/read/p/1.0/guide/install");
  EXPECT_TRUE(Has(eol.Body(), "which has reached its end of life"));
  EXPECT_TRUE(Has(eol.Body(), "href=\"/read/p/latest/guide/install\">Read this page in 1.9</a>"))
      << "the stable address leads to 1.9, the newest release with the page";
  EXPECT_TRUE(Has(eol.Body(), "<link rel=\"canonical\" href=\"/read/p/1.9/guide/install\">"));

  auto pre = Get("/read/p/2.0-beta/guide/install");
  EXPECT_TRUE(Has(pre.Body(),
                  "a pre-release: it may change before it is released. The newest "
                  "release is 1.10."));

  auto newest = Get("/read/p/1.10/start");
  EXPECT_FALSE(Has(newest.Body(), "version-banner")) << "the newest release has no banner";
  // 1.9 has no "start" and no book: the switcher shows it without a link.
  EXPECT_TRUE(Has(newest.Body(), "<span class=\"mono\">1.9</span> <span class=\"hint\">no pages"));

  // A version named "latest" is the newest; its own address is the stable one.
  auto q = Get("/read/q/1.0/a");
  EXPECT_TRUE(Has(q.Body(), "href=\"/read/q/latest/a\">Read this page in latest</a>"));
  EXPECT_TRUE(Has(q.Body(), "<link rel=\"canonical\" href=\"/read/q/latest/a\">"));
}

TEST_F(VersionsPageTest, LatestAddress) {
  struct Case {
    std::string target;
    int code;
    std::string location;
  };
  const Case cases[] = {
      {"/read/p/latest/guide/install", 302, "/read/p/1.9/guide/install"},
      {"/read/p/latest/start?hl=x", 302, "/read/p/1.10/start?hl=x"},
      {"/read/p/latest/guide/install/deep", 302, "/read/p/1.10/guide/index"},
      {"/read/p/latest/nowhere", 302, "/read/p/1.10/start"},
      {"/read/nope/latest/a", 404, ""},
      {"/read/q/latest/a", 200, ""},  // a version named "latest" is read as it is
  };
  for (const Case& c : cases) {
    auto w = Get(c.target);
    EXPECT_EQ(w.Code(), c.code) << c.target;
    EXPECT_EQ(w.Headers().Get("Location"), c.location) << c.target;
    if (c.code == 302) {
      EXPECT_EQ(w.Headers().Get("Cache-Control"), "no-store") << c.target;
    }
  }
  EXPECT_TRUE(Has(Get("/read/q/latest/a").Body(), "A latest"));
}

TEST_F(VersionsPageTest, ComparisonAndChangesPages) {
  auto d = Get("/diff/p/1.0/1.9/guide/install");
  ASSERT_EQ(d.Code(), 200) << d.Body();
  EXPECT_TRUE(Has(d.Body(), "1 block differs"));
  EXPECT_TRUE(Has(d.Body(), "<ins>or </ins><ins>dnf </ins>") ||
              Has(d.Body(), "<ins>or dnf </ins>") || Has(d.Body(), "<ins>or </ins>"));

  auto self = Get("/diff/p/1.9/1.9/guide/install");
  EXPECT_TRUE(Has(self.Body(), ">No differences.</p>"));

  auto added = Get("/diff/p/1.9/1.10/guide/index");
  EXPECT_TRUE(Has(added.Body(), "This page is not in 1.9: all of it was added in 1.10."));
  EXPECT_TRUE(Has(added.Body(), "<ins class=\"diff-text\">"));

  for (const char* missing : {"/diff/p/1.9/1.10/nowhere", "/diff/p/0.1/1.9/guide/install",
                              "/diff/nope/1.0/1.9/a", "/changes/p/1.9/3.0", "/changes/nope/1/2"}) {
    auto nf = Get(missing);
    EXPECT_EQ(nf.Code(), 404) << missing;
    EXPECT_TRUE(Has(nf.Body(), "<h1>Page not found</h1>")) << missing;
  }

  auto c = Get("/changes/p/1.9/1.10");
  ASSERT_EQ(c.Code(), 200) << c.Body();
  EXPECT_TRUE(Has(c.Body(), "Changes in p from 1.9 to 1.10"));
  EXPECT_TRUE(Has(c.Body(), "Added pages (2)"));
  EXPECT_TRUE(Has(c.Body(), "Removed pages (2)"));
  EXPECT_TRUE(Has(c.Body(), "href=\"/read/p/1.10/guide/index\">Guide</a>"));
  EXPECT_TRUE(Has(c.Body(), "href=\"/read/p/1.9/only-old\">only-old</a>"));

  auto changed = Get("/changes/p/1.0/1.9");
  EXPECT_TRUE(Has(changed.Body(), "href=\"/diff/p/1.0/1.9/guide/install\">guide/install</a>"));
  EXPECT_TRUE(Has(changed.Body(), "1 changed block</span>"));

  // The home page's version list links each version's changes from the one before it.
  auto home = Get("/");
  EXPECT_TRUE(Has(home.Body(), "href=\"/changes/p/1.9/1.10\">Changes from 1.9</a>"));
  EXPECT_TRUE(Has(home.Body(), "href=\"/changes/p/1.0/1.9\">Changes from 1.0</a>"));
}

// A grouped hit names the other versions it was found in, each linked with the search's words;
// the pager counts pages, not versions.
TEST(SearchComponents, GroupedHits) {
  views::SearchView v;
  v.Query = "install";
  v.Searched = true;
  v.Result.Total = 45;
  v.Result.Grouped = true;
  v.Result.Pages = 21;
  search::Hit h;
  h.Product = "p";
  h.Version = "2.0";
  h.Slug = "guide/install";
  h.TitleHTML = "Install";
  h.OtherVersions = {"1.9", "1.0"};
  v.Result.Hits = {h};
  EXPECT_EQ(v.TotalPages(), 2);
  views::Html out;
  ASSERT_TRUE(views::SearchResults(out, v).has_value());
  EXPECT_TRUE(Has(out.str(), "<strong>45 results</strong>"));
  EXPECT_TRUE(Has(out.str(),
                  "<p class=\"hit-versions hint\">Also in <a class=\"link mono\" "
                  "href=\"/read/p/1.9/guide/install?hl=install\">1.9</a>, <a class=\"link mono\" "
                  "href=\"/read/p/1.0/guide/install?hl=install\">1.0</a></p>"));
}

}  // namespace
}  // namespace tessary::web
