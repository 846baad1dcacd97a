/*
 * Tests the writer's escaping and the SafeURL filter, against both a local case list and the
 * shared link table. Also checks that a cancelled context stops a page before any markup is
 * written.
 */
#include "web/views/html_writer.h"

#include <gtest/gtest.h>

#include "core/testing/link_cases.h"
#include "web/views/login.h"

namespace tessary::web::views {
namespace {

TEST(HtmlTest, TextAndAttributesAreEscaped) {
  Html out;
  // The title value tries to close the attribute and add a handler. Escaping the quotes keeps it
  // one value, and the & in the href becomes &amp;.
  out.Open("a", {{"title", R"(x" onclick="alert('1'))"}, {"href", SafeURL("/p?a=1&b=2")}});
  out.Text("<script>&'\"");
  out.Close("a");
  out.Raw("<br>");
  EXPECT_EQ(out.str(),
            "<a title=\"x&#34; onclick=&#34;alert(&#39;1&#39;)\" href=\"/p?a=1&amp;b=2\">"
            "&lt;script&gt;&amp;&#39;&#34;</a><br>");
}

TEST(HtmlTest, SafeURLLetsOnlyRelativeAndWebSchemesThrough) {
  struct Case {
    std::string in;
    bool kept;
  };
  const Case cases[] = {
      {"/read/p/v/a b", true},
      {"../x.md#frag", true},
      {"?q=1", true},
      {"#top", true},
      {"", true},
      {"/a:b", true},
      {"http://example.com/", true},
      {"HTTPS://example.com/", true},
      {"mailto:a@example.com", true},
      {"tel:+4912345", true},
      {"javascript:alert(1)", false},
      {"JavaScript:alert(1)", false},
      {"  javascript:alert(1)", false},
      {"java\tscript:alert(1)", false},
      {"jav\nascript:alert(1)", false},
      {"\x01javascript:alert(1)", false},
      {"data:text/html,<b>", false},
      {"vbscript:x", false},
      {"file:///etc/passwd", false},
  };
  for (const auto& c : cases) {
    // A kept address must come back byte for byte; a refused one must be exactly kUnsafeURL.
    EXPECT_EQ(SafeURL(c.in), c.kept ? c.in : std::string(kUnsafeURL)) << c.in;
  }
  // The shared table: kept exactly when the scheme a browser sees is allowed.
  for (const auto& c : core::testing::LinkCases()) {
    // An empty scheme means a relative reference.
    const bool allowed = c.scheme.empty() || c.scheme == "http" || c.scheme == "https" ||
                         c.scheme == "mailto" || c.scheme == "tel";
    EXPECT_EQ(SafeURL(c.in), allowed ? c.in : std::string(kUnsafeURL)) << c.in;
  }
}

TEST(HtmlTest, CancelledRenderStopsBeforeWriting) {
  auto ctx = core::Context::Background().WithCancel();
  ctx.Cancel();
  Html out(ctx);
  // LoginPage checks the context first, so it fails with ErrCanceled and leaves the buffer empty.
  auto done = LoginPage(out, LoginView{});
  ASSERT_FALSE(done.has_value());
  EXPECT_TRUE(done.error().Is(core::ErrCanceled));
  EXPECT_EQ(out.str(), "");
}

}  // namespace
}  // namespace tessary::web::views
