/*
 * Tests for Library, which serves a docs tree laid out as product/version/page. Each fixture test
 * builds the tree under a fresh temporary directory, opens it, and checks what it exposes. Walk
 * lists pages, Read returns one page, OpenAsset opens a media file, Versions lists versions per
 * product, Close shuts the library, and CheckRoot checks that the directory is still the one
 * opened. Every refused lookup must come back as ErrDocNotFound, whatever the reason.
 */
#include "docs/library.h"

#include <sys/stat.h>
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

// Each test gets base_ as a scratch directory and root_ = base_/docs as the library's tree, so
// files can be placed just outside the tree.
class LibraryTest : public ::testing::Test {
 protected:
  // Library::Open fails on a missing directory (see LibraryOpen.MissingDirectory), so the tree
  // must exist before any test opens it.
  void SetUp() override { fs::create_directories(root_); }

  // Writes `data` byte for byte to `rel` under root_, or under `under` when that is given,
  // creating missing parent directories first.
  void Write(const fs::path& rel, std::string_view data, const fs::path& under = {}) {
    fs::path p = (under.empty() ? root_ : under) / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << data;
  }

  Library Open() {
    auto lib = Library::Open(root_.string());
    // Shows Open's error message when it fails, so a broken fixture is reported by cause.
    EXPECT_TRUE(lib.has_value()) << (lib ? "" : lib.error().Message());
    return std::move(*lib);
  }

  // Collects "key format" for each entry, in the order Walk visits them, so one vector comparison
  // checks both membership and order.
  std::vector<std::string> Keys(const Library& lib) {
    std::vector<std::string> keys;
    auto r = lib.Walk([&](const Entry& e) -> Result<void> {
      keys.push_back(e.Key() + " " + e.Format);
      return {};
    });
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().Message());
    return keys;
  }

  core::testing::TempDir tmp_{"tessary-library"};
  // Members initialise in declaration order: tmp_ first, then base_ from it, then root_ from
  // base_.
  fs::path base_ = tmp_.path(), root_ = base_ / "docs";
};

TEST_F(LibraryTest, WalkListsDocumentsInOrder) {
  Write("server/2.1/guide/intro.md", "# Intro");
  Write("server/2.1/guide/assets/x.md", "no");
  Write("server/2.1/img/assets.md", "an assets file is a page");
  Write("server/2.1/NOTES.TXT", "notes");
  Write("server/2.1/toc.json", "[]");
  Write("server/2.1/a.md", "a");
  Write("server/2.1/a.html", "a");
  Write("server/2.1/b.c.html", "dots");
  Write("server/2.1/logo.png", "png");
  Write("server/readme.md", "ignored");
  Write("top.md", "ignored");
  fs::create_symlink(root_ / "server/2.1/a.md", root_ / "server/2.1/link.md");
  ::mkfifo((root_ / "server/2.1/pipe.md").c_str(), 0600);

  Library lib = Open();
  // Only files below a version directory with a page extension are listed. Files in an "assets"
  // directory are skipped, but a file named assets.md is kept. JSON, PNG, links, the FIFO and
  // files above version level are dropped. The key drops only the last extension and keeps case,
  // so "b.c.html" becomes "b.c". Keys sort byte-wise, so "NOTES" precedes "a", and the two "a"
  // keys are ordered by format.
  EXPECT_EQ(Keys(lib), (std::vector<std::string>{
                           "server/2.1/NOTES text",
                           "server/2.1/a html",
                           "server/2.1/a markdown",
                           "server/2.1/b.c html",
                           "server/2.1/guide/intro markdown",
                           "server/2.1/img/assets markdown",
                       }));

  Entry intro;
  ASSERT_TRUE(lib.Walk([&](const Entry& e) -> Result<void> {
                   if (e.Slug == "guide/intro") intro = e;
                   return {};
                 })
                  .has_value());
  EXPECT_EQ(intro.Product, "server");
  EXPECT_EQ(intro.Version, "2.1");
  // The size is the byte length of "# Intro", which is 7.
  EXPECT_EQ(intro.Size, 7);
  EXPECT_GT(intro.ModTime.time_since_epoch().count(), 0);

  // The callback's error stops the walk and comes back.
  int calls = 0;
  // The callback fails on its first call, so exactly one entry is visited and its error comes back
  // unchanged.
  auto r = lib.Walk([&](const Entry&) -> Result<void> {
    ++calls;
    return Fail(Error::New("stop"));
  });
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message(), "stop");
  EXPECT_EQ(calls, 1);
}

TEST_F(LibraryTest, ReadPrefersMarkdownAndRefusesBadArguments) {
  Write("p/1.0/a.md", "markdown");
  Write("p/1.0/a.html", "html");
  Write("p/1.0/h.html", "<p>h</p>");
  Write("p/1.0/NOTES.TXT", "notes");
  Write("p/1.0/dir.md/x.md", "a directory named like a page");
  Library lib = Open();

  auto a = lib.Read("p", "1.0", "a");
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(a->Data, "markdown");
  // Both a.md and a.html exist, and the Markdown file wins: its 8 bytes of content are returned.
  EXPECT_EQ(a->Entry.Format, "markdown");
  EXPECT_EQ(a->Entry.Size, 8);
  auto h = lib.Read("p", "1.0", "h");
  ASSERT_TRUE(h.has_value());
  EXPECT_EQ(h->Entry.Format, "html");
  EXPECT_EQ(h->Entry.Key(), "p/1.0/h");

  struct Case {
    std::string product, version, slug;
  };
  // Every case gets the same "not found" error. These include a missing file, a directory, an
  // empty slug, ".", "..", doubled or leading or trailing slashes, a backslash, a NUL byte, and a
  // slash inside the product or version. A caller therefore cannot tell why a lookup failed.
  for (const Case& c : std::vector<Case>{
           {"p", "1.0", "NOTES"},  // only .md, .html, .txt are tried
           {"p", "1.0", "missing"},
           {"p", "1.0", "dir"},  // not a regular file
           {"p", "1.0", ""},
           {"p", "1.0", "../1.0/a"},
           {"p", "1.0", "x/../a"},
           {"p", "1.0", "./a"},
           {"p", "1.0", "x//a"},
           {"p", "1.0", "/a"},
           {"p", "1.0", "a/"},
           {"p", "1.0", "x\\a"},
           {"p", "1.0", std::string("a\0b", 3)},
           {"p/1.0", "x", "a"},
           {"p", "1.0/x", "a"},
           {"..", "p", "1.0/a"},
       }) {
    auto r = lib.Read(c.product, c.version, c.slug);
    ASSERT_FALSE(r.has_value()) << c.product << " " << c.version << " " << c.slug;
    EXPECT_TRUE(r.error().Is(ErrDocNotFound));
    EXPECT_EQ(r.error().Message(), "not found");
  }
}

// Escapes by "..", by an absolute symbolic link and by a relative one are refused; a link that
// stays inside the tree works.
TEST_F(LibraryTest, ConfinedToTheDocsDirectory) {
  // The secret files sit in base_, one level above the docs tree.
  Write("secret.md", "outside", base_);
  Write("secret.png", "outside", base_);
  Write("p/1.0/real.md", "inside");
  Write("p/1.0/img/real.png", "png");
  Write("p/1.0/guide/page.md", "page");
  fs::create_symlink(base_ / "secret.md", root_ / "p/1.0/abs.md");
  // Resolved from root_/p/1.0, three ".." steps lead to base_. The PNG link below needs four steps
  // because it sits one directory deeper.
  fs::create_symlink("../../../secret.md", root_ / "p/1.0/rel.md");
  fs::create_symlink(base_ / "secret.png", root_ / "p/1.0/abs.png");
  fs::create_symlink("../../../../secret.png", root_ / "p/1.0/img/rel.png");
  // Resolves to base_ itself, so "up/docs/p/1.0/real" leaves the tree and comes back in. It is
  // still refused, because the path passes through a link that points outside the tree.
  fs::create_symlink(base_, root_ / "p/1.0/up");  // a directory link leaving the tree
  fs::create_symlink("real.md", root_ / "p/1.0/inside.md");
  fs::create_symlink("../real.md", root_ / "p/1.0/guide/back.md");
  fs::create_symlink("img/real.png", root_ / "p/1.0/inside.png");
  Library lib = Open();

  for (std::string_view slug : {"abs", "rel", "up/secret", "up/docs/p/1.0/real"}) {
    auto r = lib.Read("p", "1.0", slug);
    EXPECT_FALSE(r.has_value()) << slug;
    if (!r) {
      EXPECT_TRUE(r.error().Is(ErrDocNotFound));
    }
  }
  for (std::string_view path : {"abs.png", "img/rel.png", "up/secret.png"}) {
    auto r = lib.OpenAsset("p", "1.0", path);
    EXPECT_FALSE(r.has_value()) << path;
    if (!r) {
      EXPECT_TRUE(r.error().Is(ErrDocNotFound));
    }
  }
  // These links resolve to files inside the tree, including one through ".." from a subdirectory,
  // and they are served.
  auto in = lib.Read("p", "1.0", "inside");
  ASSERT_TRUE(in.has_value());
  EXPECT_EQ(in->Data, "inside");
  auto back = lib.Read("p", "1.0", "guide/back");
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->Data, "inside");
  auto png = lib.OpenAsset("p", "1.0", "inside.png");
  ASSERT_TRUE(png.has_value());
  EXPECT_EQ(png->ContentType, "image/png");

  // Walk lists no symbolic link at all.
  EXPECT_EQ(Keys(lib),
            (std::vector<std::string>{"p/1.0/guide/page markdown", "p/1.0/real markdown"}));
}

TEST_F(LibraryTest, OpenAsset) {
  Write("p/1.0/img/logo.PNG", "\x89PNG");
  Write("p/1.0/a.JPEG", "jpeg");
  Write("p/1.0/doc.pdf", "pdf");
  Write("p/1.0/pic.svg/x", "a directory");
  Library lib = Open();

  auto a = lib.OpenAsset("p", "1.0", "img/logo.PNG");
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(a->ContentType, "image/png");
  EXPECT_GT(a->ModTime.time_since_epoch().count(), 0);
  char buf[8] = {};
  // Reading at offset 1 of the 4-byte file gives exactly 3 bytes, so File is a real descriptor
  // that supports positioned reads.
  ASSERT_EQ(::pread(a->File.fd(), buf, sizeof buf, 1), 3);  // seekable
  EXPECT_EQ(std::string(buf, 3), "PNG");
  auto j = lib.OpenAsset("p", "1.0", "a.JPEG");
  ASSERT_TRUE(j.has_value());
  // The extension is matched regardless of case, as ".PNG" and ".JPEG" show.
  EXPECT_EQ(j->ContentType, "image/jpeg");

  // The refusals cover a type with no mapped content type, a directory named like an image, a
  // missing file, an escape by "..", an empty path and a plain directory.
  for (std::string_view path : {"doc.pdf", "pic.svg", "missing.png", "../1.0/a.JPEG", "", "img"}) {
    auto r = lib.OpenAsset("p", "1.0", path);
    EXPECT_FALSE(r.has_value()) << path;
    if (!r) {
      EXPECT_TRUE(r.error().Is(ErrDocNotFound));
    }
  }
}

TEST_F(LibraryTest, VersionsAndClose) {
  for (const char* v : {"2.0", "1.9", "1.10", "10.0"}) fs::create_directories(root_ / "p" / v);
  fs::create_directories(root_ / "empty");
  fs::create_directories(root_ / "q/.hidden");
  Write("q/file.md", "not a version");
  Write("loose.md", "not a product");
  fs::create_symlink(root_ / "p", root_ / "linked");
  fs::create_symlink(root_ / "p/2.0", root_ / "q/linkedversion");
  Library lib = Open();

  auto v = lib.Versions();
  ASSERT_TRUE(v.has_value());
  // Versions sort as strings, not as numbers: "1.10" < "1.9" < "10.0" < "2.0". A product with no
  // version directory is left out. A hidden directory counts as a version, while files and
  // symbolic links do not.
  EXPECT_EQ(*v, (VersionMap{{"p", {"1.10", "1.9", "10.0", "2.0"}}, {"q", {".hidden"}}}));
  EXPECT_EQ(lib.Dir(), root_.string());

  // After Close, Read reports not found, and Versions and Walk fail.
  ASSERT_TRUE(lib.Close().has_value());
  EXPECT_TRUE(lib.Read("p", "2.0", "x").error().Is(ErrDocNotFound));
  EXPECT_FALSE(lib.Versions().has_value());
  EXPECT_FALSE(lib.Walk([](const Entry&) -> Result<void> { return {}; }).has_value());
}

TEST_F(LibraryTest, CheckRootNoticesATreeReplacedOrRemoved) {
  Write("server/2.1/intro.md", "# Intro");
  Library lib = Open();
  EXPECT_TRUE(lib.CheckRoot().has_value());

  // A sync tool's swap: the old tree renamed away, a new one put in its place.
  fs::rename(root_, base_ / "old");
  // A new directory now holds the old path, so the path exists but names a different directory.
  // Only this case is reported as ErrRootReplaced.
  fs::create_directories(root_);
  auto swapped = lib.CheckRoot();
  ASSERT_FALSE(swapped.has_value());
  EXPECT_EQ(swapped.error().Message(),
            "docs directory " + root_.string() + " is no longer the directory opened");
  EXPECT_TRUE(swapped.error().Is(ErrRootReplaced));

  fs::remove_all(root_);
  // A missing path reports the system error text, not ErrRootReplaced.
  auto removed = lib.CheckRoot();
  ASSERT_FALSE(removed.has_value());
  EXPECT_NE(removed.error().Message().find("no such file or directory"), std::string::npos)
      << removed.error().Message();
  EXPECT_FALSE(removed.error().Is(ErrRootReplaced));

  std::ofstream(root_) << "a file where the tree was";
  auto file = lib.CheckRoot();
  ASSERT_FALSE(file.has_value());
  EXPECT_EQ(file.error().Message(), "stat " + root_.string() + ": not a directory");
  EXPECT_FALSE(file.error().Is(ErrRootReplaced));
  fs::remove(root_);

  // The same directory moved back is the one opened again.
  fs::rename(base_ / "old", root_);
  // Once the original directory is renamed back to the path, the check passes again.
  EXPECT_TRUE(lib.CheckRoot().has_value());
}

TEST(LibraryOpen, MissingDirectory) {
  auto lib = Library::Open("/nonexistent/docs");
  ASSERT_FALSE(lib.has_value());
  // The error from opening the path is wrapped by a "open docs directory" prefix.
  EXPECT_EQ(lib.error().Message(),
            "open docs directory: open /nonexistent/docs: no such file or directory");
}

TEST(FormatFor, Extensions) {
  struct Case {
    std::string_view name;
    std::optional<std::string_view> want;
  };
  // Matching ignores case and looks only at the last path element. Only .md, .html and .txt are
  // recognised, so ".htm" is refused and a bare "md" has no extension. A name that is only ".md"
  // still counts as Markdown.
  for (const Case& c : std::vector<Case>{
           {"a.md", "markdown"},
           {"A.MD", "markdown"},
           {"x/y.Html", "html"},
           {"notes.txt", "text"},
           {"a.htm", std::nullopt},
           {"toc.json", std::nullopt},
           {"dir.md/file", std::nullopt},
           {"md", std::nullopt},
           {".md", "markdown"},
       }) {
    EXPECT_EQ(formatFor(c.name), c.want) << c.name;
  }
}

}  // namespace
}  // namespace tessary::docs
