/*
 * Checks how docs pages are linked and rendered: RewriteURL, ReadPath and escapePath against
 * expected routes, RewriteURL against the shared link table, and Document::HTML and ParseAndRender
 * on markdown, HTML and text pages. The page helper builds an Entry in version "1.0". The doc
 * helper parses a body into a Document, and render turns it into HTML, recording a failure if HTML
 * returns an error. Most rendering checks look for substrings of the output, so they hold whatever
 * markup surrounds them.
 */
#include "docs/render.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/testing/link_cases.h"
#include "core/url.h"
#include "docs/document.h"
#include "html/parse.h"
#include "html/sanitize.h"

namespace tessary::docs {
namespace {

// The slug's directory is the base for relative references: in "guide/intro", "install.md"
// resolves to the slug "guide/install".
Entry page(std::string product, std::string slug) {
  Entry e;
  e.Product = std::move(product);
  e.Version = "1.0";
  e.Slug = std::move(slug);
  e.Format = "markdown";
  return e;
}

// Each case gives a reference, the slug of the page it appears in, and the expected rewrite.
// "../faq.md#top" in "guide/intro" climbs to the version directory, so it becomes "faq#top". "./"
// in "intro" is the version directory itself, so "#", but in "guide/intro" it is the "guide"
// directory, which is not a page, so it becomes an asset. "a;b,c?.md" is cut at "?", which leaves
// the path "a;b,c" with no page extension.
TEST(RewriteURL, Cases) {
  struct Case {
    std::string ref, slug, want;
  };
  for (const Case& c : std::vector<Case>{
           {"install.md", "guide/intro", "/read/p/1.0/guide/install"},
           {"../faq.md#top", "guide/intro", "/read/p/1.0/faq#top"},
           {"img/shot.png", "guide/intro", "/asset/p/1.0/guide/img/shot.png"},
           {"../../x.md", "guide/intro", "#"},
           {"./", "intro", "#"},
           {"..", "intro", "#"},
           {"./", "guide/intro", "/asset/p/1.0/guide"},
           {"install.md?x=1", "guide/intro", "/read/p/1.0/guide/install"},
           {"?x=1", "guide/intro", "#"},
           {"notes.pdf", "guide/intro", "/asset/p/1.0/guide/notes.pdf"},
           {"#top", "guide/intro", "#top"},
           {"", "guide/intro", ""},
           {"/abs/x.md", "guide/intro", "/abs/x.md"},
           {"https://example.com/a.md", "guide/intro", "https://example.com/a.md"},
           {"mailto:a@b.c", "guide/intro", "mailto:a@b.c"},
           {"//host/x.md", "guide/intro", "//host/x.md"},
           {"My Page.md", "guide/intro", "/read/p/1.0/guide/My%20Page"},
           {"My%20Page.md", "guide/intro", "/read/p/1.0/guide/My%20Page"},
           {"x.md#a/b", "guide/intro", "/read/p/1.0/guide/x#a%2Fb"},
           {"x.md#", "guide/intro", "/read/p/1.0/guide/x"},
           {"a//b/./c/../d.HTML", "intro", "/read/p/1.0/a/b/d"},
           {"v1.2/notes", "intro", "/asset/p/1.0/v1.2/notes"},
           {"v1.2/notes.txt", "intro", "/read/p/1.0/v1.2/notes"},
           {"%zz.md", "guide/intro", "%zz.md"},  // does not parse
           {"a;b,c?.md", "intro", "/asset/p/1.0/a%3Bb%2Cc"},
           {"caf\xC3\xA9.md", "intro", "/read/p/1.0/caf%C3%A9"},
       }) {
    // The message names the reference and slug, so a failing case identifies itself.
    EXPECT_EQ(RewriteURL(c.ref, page("p", c.slug)), c.want) << c.ref << " in " << c.slug;
  }
  // The product segment of a route is escaped as well, so "a b" becomes "a%20b".
  EXPECT_EQ(RewriteURL("x.md", page("a b", "s")), "/read/a%20b/1.0/x");
  EXPECT_EQ(ReadPath("a b", "1.0", "g/My Page"), "/read/a%20b/1.0/g/My%20Page");
  // escapePath keeps ":@&=+$-_.~" and the "/" separators, and percent-encodes ";", ",", "?", the
  // space and each of the two UTF-8 bytes of "é".
  EXPECT_EQ(escapePath("a:@&=+$-_.~/;,? \xC3\xA9"), "a:@&=+$-_.~/%3B%2C%3F%20%C3%A9");
}

// The shared table of links: what a browser reads as having a scheme, another host, or a path
// from the root stays as written; every other link becomes a link inside the library.
TEST(RewriteURL, SharedTable) {
  // A link that core::ReadLink reads as having a scheme or host, as empty, or as starting with "/"
  // or "#" must come back unchanged. Any other link must either stay as written (unparsable) or
  // become a route of this version or "#".
  for (const auto& c : core::testing::LinkCases()) {
    const std::string got = RewriteURL(c.in, page("p", "guide/intro"));
    const std::string seen = core::ReadLink(c.in).text;
    const bool stays = !c.scheme.empty() || !c.host.empty() || seen.empty() ||
                       seen.front() == '/' || seen.front() == '#';
    if (stays) {
      EXPECT_EQ(got, c.in) << c.in;
    } else if (got != c.in) {  // a reference that does not parse is left to the sanitiser
      EXPECT_TRUE(got.starts_with("/read/p/1.0/") || got.starts_with("/asset/p/1.0/") || got == "#")
          << c.in << " gave " << got;
    }
  }
  // Surrounding whitespace is trimmed, and a backslash works as a path separator.
  EXPECT_EQ(RewriteURL(" install.md\t", page("p", "guide/intro")), "/read/p/1.0/guide/install");
  EXPECT_EQ(RewriteURL("ref\\cli.md", page("p", "guide/intro")), "/read/p/1.0/guide/ref/cli");
}

// Parses a body in the given format; the default slug "guide/intro" makes relative links resolve
// against "guide".
Document doc(std::string format, std::string body, std::string slug = "guide/intro") {
  Entry e = page("p", std::move(slug));
  e.Format = std::move(format);
  return Parse(e, body);
}

// On failure this returns "", so the caller's find checks fail cleanly instead of reading a
// missing value.
std::string render(const Document& d) {
  auto r = d.HTML();
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().Message());
  return r.value_or("");
}

// The text format wraps the body in <pre> and escapes "&", "<", ">" and both quote characters; the
// quotes become numeric entities.
TEST(HTML, TextIsEscapedInPre) {
  EXPECT_EQ(render(doc("text", "a<b")), "<pre>a&lt;b</pre>");
  EXPECT_EQ(render(doc("text", "&'\">")), "<pre>&amp;&#39;&#34;&gt;</pre>");
}

// One markdown page covers several rules at once. Relative links and images are rewritten.
// External links get target and rel attributes. Script, raw HTML blocks, event handlers, comments
// and javascript: links are removed. Code fences are highlighted. Tables and strikethrough are
// kept. Task-list checkboxes are dropped, which leaves "<li> done</li>".
TEST(HTML, Markdown) {
  std::string out = render(doc("markdown",
                               "# Title\n\n"
                               "[install](install.md) [faq](../faq.md#top) ![shot](img/shot.png)\n"
                               "[same.md](same.md)\n"
                               "[ext](https://example.com/x) [mail](mailto:a@b.c) [top](#top) "
                               "[root](/x) [bad](javascript:alert(1)) https://bare.example.com\n\n"
                               "<div onclick=\"x()\">raw block</div>\n\n"
                               "Inline <script>alert(1)</script> html.\n\n"
                               "```go\nfunc main() {}\n```\n\n"
                               "| a | b |\n|---|---|\n| ~~c~~ | d |\n\n"
                               "- [x] done\n"));
  EXPECT_NE(out.find("href=\"/read/p/1.0/guide/install\""), std::string::npos) << out;
  EXPECT_NE(out.find("href=\"/read/p/1.0/faq#top\""), std::string::npos) << out;
  EXPECT_NE(out.find("href=\"/read/p/1.0/guide/same\""), std::string::npos) << out;
  EXPECT_NE(out.find("src=\"/asset/p/1.0/guide/img/shot.png\""), std::string::npos) << out;
  EXPECT_NE(out.find("href=\"https://example.com/x\""), std::string::npos) << out;
  EXPECT_NE(out.find("target=\"_blank\""), std::string::npos) << out;
  EXPECT_NE(out.find("noopener"), std::string::npos) << out;
  EXPECT_NE(out.find("href=\"mailto:a@b.c\""), std::string::npos) << out;
  EXPECT_NE(out.find("href=\"#top\""), std::string::npos) << out;
  EXPECT_NE(out.find("href=\"https://bare.example.com\""), std::string::npos) << out;
  EXPECT_NE(out.find("nofollow noreferrer"), std::string::npos) << out;
  EXPECT_EQ(out.find("javascript"), std::string::npos) << out;
  EXPECT_EQ(out.find("raw block"), std::string::npos) << out;
  EXPECT_EQ(out.find("script"), std::string::npos) << out;
  EXPECT_EQ(out.find("onclick"), std::string::npos) << out;
  EXPECT_EQ(out.find("<!--"), std::string::npos) << out;
  EXPECT_NE(out.find("class=\"chroma\""), std::string::npos) << out;
  EXPECT_NE(out.find("<span class=\"k\">func</span>"), std::string::npos) << out;
  EXPECT_NE(out.find("<table>"), std::string::npos) << out;
  EXPECT_NE(out.find("<del>c</del>"), std::string::npos) << out;
  EXPECT_EQ(out.find("<input"), std::string::npos) << out;  // form elements go
  EXPECT_NE(out.find("<li> done</li>"), std::string::npos) << out;
  // Whatever came out is within the policy.
  auto tree = html::ParseFragment(out);
  ASSERT_TRUE(tree.has_value());
  EXPECT_TRUE(html::UserContentPolicy().Check(**tree).has_value()) << out;
}

// For HTML pages only the body is kept: the head title and scripts are gone, and ids stay.
// "../img/a.png" written in "guide" resolves to "img/a.png", and "/abs" starts at the root, so it
// stays.
TEST(HTML, HTMLPageKeepsSanitisedBody) {
  std::string out = render(doc("html",
                               "<html><head><title>Head title</title><script>evil()</script>"
                               "</head><body><h1 id=\"top\">Hi</h1>"
                               "<p onclick=\"x()\">A <a href=\"other.html#s\">link</a> and "
                               "<img src=\"../img/a.png\" alt=\"A\"> <a href=\"/abs\">abs</a></p>"
                               "<script>alert(1)</script><area href=\"x.md\"></body></html>"));
  EXPECT_EQ(out.find("Head title"), std::string::npos) << out;
  EXPECT_EQ(out.find("script"), std::string::npos) << out;
  EXPECT_EQ(out.find("alert"), std::string::npos) << out;
  EXPECT_EQ(out.find("onclick"), std::string::npos) << out;
  EXPECT_NE(out.find("<h1 id=\"top\">Hi</h1>"), std::string::npos) << out;
  EXPECT_NE(out.find("href=\"/read/p/1.0/guide/other#s\""), std::string::npos) << out;
  EXPECT_NE(out.find("src=\"/asset/p/1.0/img/a.png\""), std::string::npos) << out;
  EXPECT_NE(out.find("href=\"/abs\""), std::string::npos) << out;
}

// Rendering a page while it is parsed gives what parsing and then rendering give: the title
// from the same tree, the same HTML.
TEST(HTML, ParseAndRenderMatchesParseThenHTML) {
  struct Case {
    std::string format, data, title;
  } cases[] = {
      {"html", "<title> Head title </title><h1>First</h1><p>x</p>", "Head title"},
      {"html", "<title>  </title><h1></h1><h1> Second <b>h1</b></h1>", "Second h1"},
      {"html", "<p>no title <a href=\"a.html\">a</a></p><svg><p>x</svg>", "page"},
      {"html", "---\ntitle: From front matter\n---\n<title>Not this</title>", "From front matter"},
      {"html", "<div><p>a<div>b</div></p><math><mi><table><p>c</table></math>", "page"},
      {"markdown", "# Heading\n\nText with [a link](b.md).\n", "Heading"},
      {"text", "plain <text>\n", "page"},
  };
  for (const Case& c : cases) {
    // Names the input in any failure inside this loop iteration.
    SCOPED_TRACE(c.data);
    Entry e = page("p", "guide/page");
    e.Format = c.format;
    const Document parsed = Parse(e, c.data);
    auto html = parsed.HTML();
    ASSERT_TRUE(html.has_value());
    RenderedPage both = ParseAndRender(e, c.data);
    ASSERT_TRUE(both.HTML.has_value());
    EXPECT_EQ(both.Doc.Title, c.title);
    EXPECT_EQ(both.Doc.Title, parsed.Title);
    EXPECT_EQ(*both.HTML, *html);
  }
}

// Heading ids are lowercased, drop punctuation and use hyphens for spaces, and non-ASCII letters
// such as "ü" stay. Repeats get "-1", "-2", and the setext heading counts as a repeat. The written
// "Parser directives-1" collides with a generated id, so it becomes "parser-directives-1-1". An
// emoji-only heading gets "section". Inline code "<h3>" stays escaped text.
TEST(HTML, MarkdownHeadingsGetGitHubIDs) {
  std::string out = render(doc("markdown",
                               "# Parser directives\n\n"
                               "## Parser directives\n\n"
                               "Parser directives\n---\n\n"
                               "### The `.dockerignore` file\n\n"
                               "## Über uns: *wir*!\n\n"
                               "## Parser directives-1\n\n"
                               "## 🚀\n\n"
                               "Text with <h2> in it and `<h3>` too.\n"));
  for (std::string_view want :
       {"<h1 id=\"parser-directives\">", "<h2 id=\"parser-directives-1\">",
        "<h2 id=\"parser-directives-2\">", "<h3 id=\"the-dockerignore-file\">",
        "<h2 id=\"über-uns-wir\">", "<h2 id=\"parser-directives-1-1\">", "<h2 id=\"section\">",
        "&lt;h3&gt;"}) {
    EXPECT_NE(out.find(want), std::string::npos) << want << "\n" << out;
  }
}

// "> [!WARNING]" becomes a div with classes "admonition warning" and the title "Warning", and the
// marker is removed. The lowercase "[!tip]" with no body still converts. An unknown kind and a
// plain quote stay blockquotes.
TEST(HTML, MarkdownCalloutsBecomeAdmonitions) {
  std::string out = render(doc("markdown",
                               "> [!WARNING]\n> Back up *first*.\n\n"
                               "> [!tip]\n\n"
                               "> [!UNKNOWN]\n> stays a quote\n\n"
                               "> Plain quote.\n"));
  EXPECT_NE(out.find("<div class=\"admonition warning\">\n<p class=\"admonition-title\">"
                     "Warning</p>\n<p>Back up <em>first</em>.</p>\n</div>"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("<div class=\"admonition tip\">"), std::string::npos) << out;
  EXPECT_EQ(out.find("[!WARNING]"), std::string::npos) << out;
  EXPECT_NE(out.find("<blockquote>\n<p>[!UNKNOWN]"), std::string::npos) << out;
  EXPECT_NE(out.find("<blockquote>\n<p>Plain quote.</p>"), std::string::npos) << out;
}

// An id on a wrapping section or div moves onto the heading, and permalink anchors ("¶", "#") are
// removed. An empty <a id> inside a heading supplies its id. Headings without an id get one unique
// against every id on the page: "kept-1", and "plain-1" because <p id="plain"> already holds
// "plain". The note's heading is left without an id.
TEST(HTML, HTMLHeadingsKeepOrAdoptTheirAnchors) {
  std::string out =
      render(doc("html",
                 "<body><section id=\"numbers\"><span id=\"tut-numbers\"></span><h2>Numbers<a "
                 "class=\"headerlink\" href=\"#numbers\" "
                 "title=\"Link\">¶</a></h2><p>x</p></section>"
                 "<div class=\"sect2\" id=\"DATATYPE-FLOAT\"><div class=\"titlepage\"><div><h3 "
                 "class=\"title\">8.1.3. Floating-Point Types <a href=\"#DATATYPE-FLOAT\" "
                 "class=\"id_link\">#</a></h3></div></div><p>y</p></div>"
                 "<h2><a id=\"old-anchor\"></a>Old style</h2>"
                 "<h2 id=\"kept\">Kept</h2><h2>Kept</h2><p id=\"plain\">p</p><h4>Plain</h4>"
                 "<div class=\"note\"><h3 class=\"title\">Note</h3><p>z</p></div></body>"));
  for (std::string_view want :
       {"<section><span id=\"tut-numbers\"></span><h2 id=\"numbers\">Numbers</h2>",
        "<h3 id=\"DATATYPE-FLOAT\">8.1.3. Floating", "<h2 id=\"old-anchor\">Old style</h2>",
        "<h2 id=\"kept\">Kept</h2><h2 id=\"kept-1\">Kept", "<h4 id=\"plain-1\">Plain</h4>",
        "<h3>Note</h3>"}) {
    EXPECT_NE(out.find(want), std::string::npos) << want << "\n" << out;
  }
  EXPECT_EQ(out.find("¶"), std::string::npos) << out;
  EXPECT_EQ(out.find("Types #"), std::string::npos) << out;
}

// Highlighting is chosen by class. A "highlight-python3" block that already has spans keeps them
// and gains the chroma class. "language-go" and a "highlight-go" wrapper are highlighted, and the
// wrapper gains a code element. "programlisting" and unknown languages stay as written.
TEST(HTML, HTMLCodeBlocksHighlightedByClassName) {
  std::string out = render(
      doc("html",
          "<body><div class=\"highlight-python3 notranslate\"><div class=\"highlight\"><pre>"
          "<span class=\"gp\">&gt;&gt;&gt; </span><span class=\"mi\">2</span></pre></div></div>"
          "<pre><code class=\"language-go\">func main() {}</code></pre>"
          "<div class=\"highlight-go\"><pre>func f() {}</pre></div>"
          "<pre class=\"programlisting\">SELECT 1;</pre>"
          "<pre><code class=\"language-nosuchlanguage\">x &lt; y</code></pre></body>"));
  for (std::string_view want :
       {"<pre class=\"chroma\"><span class=\"gp\">&gt;&gt;&gt; </span>",
        "<pre class=\"chroma\"><code class=\"language-go\"><span class=\"k\">func</span>",
        "<div class=\"highlight-go\"><pre class=\"chroma\"><code class=\"language-go\"><span "
        "class=\"k\">func</span>",
        "<pre class=\"programlisting\">SELECT 1;</pre>",
        "<pre><code class=\"language-nosuchlanguage\">x &lt; y</code></pre>"}) {
    EXPECT_NE(out.find(want), std::string::npos) << want << "\n" << out;
  }
}

TEST(HTML, BadInputRenders) {
  for (const char* format : {"markdown", "html"}) {
    // The explicit length keeps the embedded NUL, which would end a plain C string. The other
    // bodies are invalid UTF-8, an unclosed table, deep bracket and quote nesting, and an
    // unterminated fence, each of which must still render in both formats.
    for (std::string body : {std::string("a\0b<p>\xff\xfe</p>", 11), std::string("<table><td>x"),
                             std::string(5000, '['), std::string(3000, '>') + "x",
                             std::string("```\n<script>") + std::string(2000, '*')}) {
      auto r = doc(format, body).HTML();
      EXPECT_TRUE(r.has_value()) << format;
    }
  }
}

}  // namespace
}  // namespace tessary::docs
