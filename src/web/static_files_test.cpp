/*
 * Tests StaticFiles over a three-file in-memory tree, and the CSRF secret file that
 * LoadOrCreateSecret keeps. The first test checks the hashed addresses, the cache header granted
 * only to a matching hash, and a stylesheet rewritten to point at the font's hashed address. The
 * second checks that the secret is created with 32 bytes and mode 0600 and read back unchanged,
 * and that a short file or a failing random source gives no secret.
 */
#include "web/static_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "http/testing/testing.h"
#include "services/testing/test_fixture.h"
#include "web/handlers.h"

namespace tessary::web {
namespace {

// One stylesheet refers to the font, so the rewrite and the hash taken over it both show.
constexpr http::EmbeddedFile kFiles[] = {
    {"static/css/app.css", "@font-face{src:url(\"/static/fonts/a.woff2\") format(\"woff2\")}"},
    {"static/fonts/a.woff2", "wOF2font"},
    {"static/js/x.js", "x()"},
};

http::ResponseRecorder get(const http::Handler& h, const std::string& target) {
  http::Request r = http::NewTestRequest("GET", target, "", {});
  http::ResponseRecorder w;
  h(w, r);
  return w;
}

TEST(StaticFiles, ContentHashAddressesAreCachedForGood) {
  http::EmbeddedFS fs(kFiles);
  StaticFiles files(fs);
  const std::string font = files.URL("fonts/a.woff2");
  ASSERT_TRUE(font.starts_with("/static/fonts/a.woff2?v=")) << font;
  // The suffix is exactly 12 hex digits.
  EXPECT_EQ(font.size(), std::string("/static/fonts/a.woff2?v=").size() + 12);
  EXPECT_EQ(files.URL("nope.js"), "/static/nope.js");
  EXPECT_EQ(files.URLs()("js/x.js"), files.URL("js/x.js"));

  const http::Handler h = files.Handler();
  auto hashed = get(h, files.URL("js/x.js"));
  EXPECT_EQ(hashed.Code(), 200);
  EXPECT_EQ(hashed.Body(), "x()");
  EXPECT_EQ(hashed.Headers().Get("Cache-Control"), "public, max-age=31536000, immutable");
  EXPECT_EQ(hashed.Headers().Get("X-Content-Type-Options"), "nosniff");
  // The plain path and a stale hash still work, without the long cache life.
  for (const char* target : {"/static/js/x.js", "/static/js/x.js?v=000000000000"}) {
    auto plain = get(h, target);
    EXPECT_EQ(plain.Code(), 200) << target;
    EXPECT_EQ(plain.Headers().Get("Cache-Control"), "") << target;
  }
  // Stylesheets name the fonts by their hashed addresses, and their own hash covers that.
  auto css = get(h, files.URL("css/app.css"));
  EXPECT_EQ(css.Code(), 200);
  EXPECT_EQ(css.Body(), "@font-face{src:url(\"" + font + "\") format(\"woff2\")}");
  EXPECT_EQ(css.Headers().Get("Content-Type"), "text/css; charset=utf-8");
  EXPECT_EQ(css.Headers().Get("Cache-Control"), "public, max-age=31536000, immutable");
  // A stylesheet not in the tree falls through to the file server, which answers 404.
  EXPECT_EQ(get(h, "/static/css/none.css").Code(), 404);
}

TEST(CSRFSecret, KeptInItsFileAcrossStarts) {
  services::testing::TempDir dir;
  const std::string path = dir.path() + "/csrf-secret";
  auto first = LoadOrCreateSecret(path);
  ASSERT_TRUE(first.has_value()) << first.error().Message();
  EXPECT_EQ(first->size(), 32u);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // Only the owner may read or write the secret file.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto again = LoadOrCreateSecret(path);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, *first);

  std::ofstream(path, std::ios::trunc) << "short";
  // A file holding a value of the wrong length gives no secret.
  EXPECT_FALSE(LoadOrCreateSecret(path).has_value());
  const std::string other = dir.path() + "/other";
  // A random source that fails gives no secret and leaves no file behind.
  auto failing = LoadOrCreateSecret(
      other, [](size_t) -> Result<std::string> { return Fail(Error::New("no entropy")); });
  EXPECT_FALSE(failing.has_value());
  EXPECT_NE(::stat(other.c_str(), &st), 0);
}

}  // namespace
}  // namespace tessary::web
