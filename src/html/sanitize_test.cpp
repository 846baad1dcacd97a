/*
 * Tests the HTML sanitiser's two built-in policies and one built by hand, mostly by comparing each
 * input's sanitised output with an exact expected string. A shared table of links checks which
 * hrefs survive and which anchors gain target="_blank". A corpus of script-injection inputs then
 * goes through both policies via expectWithinPolicy. It sanitises the input, reparses the result,
 * asks the policy's own Check to accept it, and runs the policy-independent expectHarmless. It
 * also requires the output to be a fixed point of Sanitize and to re-serialise to itself, then
 * repeats the checks on the SanitizeTree path.
 */
#include "html/sanitize.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "core/strings.h"
#include "core/testing/link_cases.h"
#include "core/url.h"
#include "html/parse.h"
#include "html/render.h"

namespace tessary::html {
namespace {

// Builds a fresh policy on each call, so no test depends on state left in a policy by another.
std::string ugc(std::string_view in) { return Sanitize(UserContentPolicy(), in); }
std::string markOnly(std::string_view in) { return Sanitize(MarkOnlyPolicy(), in); }

// One input and the exact string the policy must turn it into; comparisons are byte for byte, so
// attribute order and quoting matter.
struct Case {
  std::string in, out;
};

// Links with a host (https, "//", upper-case HTTP) get rel "nofollow noreferrer noopener" plus
// target="_blank". Fragment, path and mailto links get only "nofollow noreferrer". Links whose
// href is refused keep just their text.
TEST(UserContentPolicy, Links) {
  const Case cases[] = {
      {R"(<a href="https://example.com/x?a=1&amp;b=2">e</a>)",
       R"(<a href="https://example.com/x?a=1&amp;b=2" rel="nofollow noreferrer noopener" target="_blank">e</a>)"},
      {R"(<a href="//example.com/x">e</a>)",
       R"(<a href="//example.com/x" rel="nofollow noreferrer noopener" target="_blank">e</a>)"},
      {R"(<a href="#top">t</a>)", R"(<a href="#top" rel="nofollow noreferrer">t</a>)"},
      {R"(<a href="/read/p/1.0/x">r</a>)",
       R"(<a href="/read/p/1.0/x" rel="nofollow noreferrer">r</a>)"},
      {R"(<a href="mailto:a@example.com">m</a>)",
       R"(<a href="mailto:a@example.com" rel="nofollow noreferrer">m</a>)"},
      {R"(<a href="HTTP://EXAMPLE.COM">u</a>)",
       R"(<a href="HTTP://EXAMPLE.COM" rel="nofollow noreferrer noopener" target="_blank">u</a>)"},
      // Our own rel and target are replaced by the policy's.
      {R"(<a href="/x" rel="opener" target="_self" id="k">r</a>)",
       R"(<a href="/x" id="k" rel="nofollow noreferrer">r</a>)"},
      // Surrounding spaces are trimmed as a browser would.
      {"<a href=\" /x\t\n\">s</a>", R"(<a href="/x" rel="nofollow noreferrer">s</a>)"},
      // Links that lose their href lose their tags.
      {R"h(<a href="javascript:alert(1)">j</a>)h", "j"},
      {R"(<a href="ftp://example.com/">f</a>)", "f"},
      {R"(<a href="http://exa mple.com/">sp</a>)", "sp"},
      {R"(<a href="%zz">bad escape</a>)", "bad escape"},
      {R"(<a href="http://[::1">bad host</a>)", "bad host"},
      {R"(<a href="http://h:8x/">bad port</a>)", "bad port"},
      {R"(<a href="a:b:c/d">colon</a>)", "colon"},
      {R"(<a href="">empty</a>)", "empty"},
      {R"(<a name="n">anchor</a>)", "anchor"},
      // area keeps an allowed rel and gets the words it lacks; no target on area.
      {R"(<map name="m"><area href="https://e.com" rel="next" shape="rect" coords="0,0,1,1"></map>)",
       R"(<map name="m"><area href="https://e.com" rel="next nofollow noreferrer" shape="rect" coords="0,0,1,1"></map>)"},
      {R"(<blockquote cite="javascript:x">q</blockquote><q cite="https://e.com/">r</q>)",
       R"(<blockquote>q</blockquote><q cite="https://e.com/">r</q>)"},
  };
  // The input is streamed into the failure message so a failing case names itself.
  for (const auto& c : cases) EXPECT_EQ(ugc(c.in), c.out) << c.in;
}

// The shared table of links: an href is kept exactly when it is well formed and the scheme a
// browser sees is allowed, as written after the browser's clean-up; a link to another host opens
// in a new window.
TEST(UserContentPolicy, LinksOfTheSharedTable) {
  // The href is set on the parsed tree and the tree is serialised with RenderChildren, so the
  // table's raw text never has to be written into markup by hand.
  for (const auto& c : core::testing::LinkCases()) {
    auto f = ParseFragment("<a>x</a>");
    ASSERT_TRUE(f.has_value());
    Node* a = (*f)->FindElement("a");
    ASSERT_NE(a, nullptr);
    a->MutableAttrs().push_back({.name = "href", .value = c.in});
    const std::string out = ugc(RenderChildren(**f));
    // The same scheme allow-list the Links cases show: relative references, http, https and
    // mailto.
    const bool allowed =
        c.scheme.empty() || c.scheme == "http" || c.scheme == "https" || c.scheme == "mailto";
    const bool kept = c.well_formed && allowed;
    // A refused href takes the whole a tag with it, leaving only the text "x".
    if (!kept) {
      EXPECT_EQ(out, "x") << c.in;
      continue;
    }
    // The expected value is ReadLink's text, not c.in, so any clean-up the table applies (such as
    // trimming) must match what the sanitiser wrote.
    const std::string href = core::ReadLink(c.in).text;
    // The output is reparsed rather than matched as a string, because the kept element's attribute
    // order and rel text are not what this test checks.
    auto g = ParseFragment(out);
    ASSERT_TRUE(g.has_value());
    const Node* got = (*g)->FindElement("a");
    ASSERT_NE(got, nullptr) << c.in << " gave " << out;
    // Both stay empty when the attribute is absent, so a missing target compares equal to "".
    std::string value, target;
    for (const auto& attr : got->Attrs()) {
      if (attr.name == "href") value = attr.value;
      if (attr.name == "target") target = attr.value;
    }
    EXPECT_EQ(value, href) << c.in;
    // Only table cases that carry a host must open in a new window; for example, a "/x" case has
    // no host and must have no target.
    EXPECT_EQ(target, c.host.empty() ? "" : "_blank") << c.in;
  }
}

TEST(UserContentPolicy, ElementsAndAttributes) {
  // Worked cases: class "a:b" is dropped while an empty class is kept, and id "!!" fails both id
  // rules. On ol, start is dropped but type kept. progress is unwrapped to its text. Parsing adds
  // tbody inside table. Some elements, such as script or style, lose their content too, not only
  // their tags. xmp content comes back as escaped text, e.g. "<b>" becomes "&lt;b&gt;".
  const Case cases[] = {
      // The highlighter's markup passes unchanged.
      {R"(<pre class="chroma"><code class="language-go"><span class="kd">func</span> <span class="nf">main</span></code></pre>)",
       R"(<pre class="chroma"><code class="language-go"><span class="kd">func</span> <span class="nf">main</span></code></pre>)"},
      {R"(<span class="a:b">x</span><em class="k">y</em><p class="">z</p>)",
       R"(<span>x</span><em>y</em><p class="">z</p>)"},
      // id: the element rule or the (unanchored) global one.
      {R"(<h2 id="install-1.0">h</h2><p id="a b">p</p><p id="!!">q</p>)",
       R"(<h2 id="install-1.0">h</h2><p id="a b">p</p><p>q</p>)"},
      {R"h(<p lang="en-US" dir="rtl" title="A title, (really)">x</p><p lang="e" dir="up" title="<x>">y</p>)h",
       R"h(<p lang="en-US" dir="rtl" title="A title, (really)">x</p><p>y</p>)h"},
      {R"(<img src="img/shot.png" alt="A shot" width="100" height="50%" align="left" usemap="#m" onerror="x" style="a">)",
       R"(<img src="img/shot.png" alt="A shot" width="100" height="50%" align="left" usemap="#m">)"},
      {R"(<img src="data:image/png;base64,AAAA" alt="d"><img src="javascript:x">)",
       R"(<img alt="d">)"},
      {R"(<table width="100%" class="t"><tr><td colspan="2" align="center" onclick="x">c</td></tr></table>)",
       R"(<table width="100%" class="t"><tbody><tr><td colspan="2" align="center">c</td></tr></tbody></table>)"},
      {R"(<ol type="a" start="3"><li value="2">x</li></ol><details open=""><summary>s</summary>d</details>)",
       R"(<ol type="a"><li value="2">x</li></ol><details open=""><summary>s</summary>d</details>)"},
      {R"(<time datetime="2024-01-02">t</time><meter value="0.5">m</meter><progress>p</progress>)",
       R"(<time datetime="2024-01-02">t</time><meter value="0.5">m</meter>p)"},
      // Elements that are not allowed lose their tags and keep their text; some go entirely.
      {"<custom-el>a</custom-el><font color=red>b</font><center>c</center><form><input value=v>"
       "<button>d</button><textarea>e</textarea><select><option>f</select></form>",
       "abcdef"},
      {"<p>x<script>alert(1)</script><style>p{}</style><iframe src=x>i</iframe>"
       "<noscript>n</noscript><object>o</object><title>t</title><template>tt</template>y</p>",
       "<p>xy</p>"},
      {"<svg><text>svg text</text></svg><math><mi>x</mi><mo>+</mo></math>", "x+"},
      {"a<!-- comment -->b<!DOCTYPE html>c", "abc"},
      {"<body onload=x><p>in body</p></body>", "<p>in body</p>"},
      {"<xmp><b>x</b></xmp>", "&lt;b&gt;x&lt;/b&gt;"},
  };
  for (const auto& c : cases) EXPECT_EQ(ugc(c.in), c.out) << c.in;
}

TEST(MarkOnlyPolicy, KeepsBareMarksAndText) {
  // Only a bare mark survives: its attributes are stripped, other elements are unwrapped to their
  // text, and script, style and img disappear entirely. Text is re-escaped, so a lone "&" becomes
  // "&amp;" and ">" becomes "&gt;".
  const Case cases[] = {
      {"an <mark>install</mark> guide", "an <mark>install</mark> guide"},
      {R"(<mark class="x" onclick="y">m</mark>)", "<mark>m</mark>"},
      {"<b>bold</b> <a href='https://e.com'>link</a> <em><mark>deep</mark></em>",
       "bold link <mark>deep</mark>"},
      {"a &lt;script&gt; b & c > d", "a &lt;script&gt; b &amp; c &gt; d"},
      {"<script>alert(1)</script><style>x</style>text", "text"},
      {"<img src=x onerror=alert(1)>", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(markOnly(c.in), c.out) << c.in;
}

// ---- The bypass corpus -----------------------------------------------------------------------

// Independent of the policy code: what must never come out of either policy.
void expectHarmless(const std::string& in, const std::string& out) {
  // Elements that must never appear in either policy's output. The list includes document-level
  // tags (html, head, body) and raw-text or RCDATA containers that change how later text parses.
  static const std::set<std::string> kForbiddenTags = {
      "script",   "style", "iframe",   "frame",    "frameset", "object", "embed",     "applet",
      "form",     "input", "button",   "select",   "textarea", "option", "link",      "meta",
      "base",     "svg",   "math",     "noscript", "template", "xmp",    "plaintext", "noembed",
      "noframes", "title", "textarea", "isindex",  "keygen",   "image",  "video",     "audio",
      "source",   "param", "marquee",  "body",     "html",     "head"};
  // Resource-loading and styling attributes, checked only on attributes that are not in kURLAttrs.
  static const std::set<std::string> kForbiddenAttrs = {
      "style",  "srcdoc", "formaction", "action", "xlink:href", "background", "dynsrc",
      "lowsrc", "ping",   "poster",     "data",   "codebase",   "srcset"};
  // These three get the scheme checks below instead of the name denylist.
  static const std::set<std::string> kURLAttrs = {"href", "src", "cite"};
  // The output is reparsed so the checks see the tree a browser would build from the string, not
  // the sanitiser's own tree.
  auto f = ParseFragment(out);
  ASSERT_TRUE(f.has_value());
  (*f)->Walk([&](const Node& n) {
    // Any comment node fails the input, whatever it holds.
    if (n.Type() == NodeType::kComment) ADD_FAILURE() << "comment in " << out << " from " << in;
    if (!n.IsElement()) return true;
    // Every element must be in the HTML namespace, so nothing from svg or math can survive under a
    // familiar tag name.
    EXPECT_EQ(n.NS(), Namespace::kHTML) << out << " from " << in;
    EXPECT_FALSE(kForbiddenTags.contains(n.Tag())) << n.Tag() << " in " << out << " from " << in;
    for (const auto& a : n.Attrs()) {
      // Any attribute whose name starts with "on" fails, not only known event names.
      EXPECT_FALSE(a.name.starts_with("on")) << a.name << " in " << out << " from " << in;
      if (kURLAttrs.contains(a.name)) {
        // What a browser would see: controls and white space ignored, case folded.
        std::string seen;
        // Every byte up to 0x20 is dropped anywhere in the value, not only at its ends, and the
        // rest is lower-cased. For example, " JaVa\tScript:x" becomes "javascript:x".
        for (char c : a.value) {
          if (static_cast<unsigned char>(c) > 0x20) seen += core::ASCIILowerChar(c);
        }
        // Denylist first: these prefixes fail even if a later rule would have let them through.
        for (const char* bad : {"javascript:", "vbscript:", "data:", "livescript:", "file:"}) {
          EXPECT_FALSE(seen.starts_with(bad)) << a.value << " in " << out << " from " << in;
        }
        // Then the allow-list. A colon before any "/", "?" or "#" marks a scheme. find_first_of
        // returns npos when none of them occurs, which is greater than any colon, so "mailto:a" is
        // checked. "/x:y" has its slash first and counts as a path.
        size_t colon = seen.find(':');
        if (colon != std::string::npos && seen.find_first_of("/?#") > colon) {
          std::string scheme = seen.substr(0, colon);
          EXPECT_TRUE(scheme == "http" || scheme == "https" || scheme == "mailto")
              << a.value << " from " << in;
        }
      } else {
        // Non-URL attributes are checked by name only; their values are not examined.
        EXPECT_FALSE(kForbiddenAttrs.contains(a.name)) << a.name << " in " << out << " from " << in;
      }
    }
    return true;
  });
}

// Runs one input through both of the policy's entry points, Sanitize on the string and
// SanitizeTree on a tree the caller parsed. Each path must pass the policy's own Check, pass
// expectHarmless and be stable under a second Sanitize.
void expectWithinPolicy(const Policy& policy, const std::string& in) {
  std::string out = policy.Sanitize(in);
  auto f = ParseFragment(out);
  ASSERT_TRUE(f.has_value());
  // The policy's own validator must accept what the sanitiser produced; its error message is
  // printed when it does not.
  auto ok = policy.Check(**f);
  EXPECT_TRUE(ok.has_value()) << (ok ? "" : ok.error().Message()) << " in " << out << " from "
                              << in;
  expectHarmless(in, out);
  // Idempotence: sanitising the output again must change nothing. Otherwise a stored result could
  // shift meaning when it is cleaned a second time.
  EXPECT_EQ(policy.Sanitize(out), out) << "not stable: " << in;
  // Serialising the reparsed tree must give back the same string, so the tree checked above is
  // exactly what the output string parses to.
  EXPECT_EQ(RenderChildren(**f), out) << "does not re-serialise to itself: " << in;

  // The same input cleaned as a tree the caller parsed holds to the same rules.
  auto tree = ParseFragment(in);
  ASSERT_TRUE(tree.has_value());
  // The input is parsed first and handed over as a tree, which exercises the sanitiser on
  // structures the parser built rather than on text.
  const std::string fromTree = policy.SanitizeTree(**tree);
  auto t = ParseFragment(fromTree);
  ASSERT_TRUE(t.has_value());
  auto treeOk = policy.Check(**t);
  EXPECT_TRUE(treeOk.has_value()) << (treeOk ? "" : treeOk.error().Message()) << " in " << fromTree
                                  << " from " << in;
  expectHarmless(in, fromTree);
  EXPECT_EQ(policy.Sanitize(fromTree), fromTree) << "tree output not stable: " << in;
}

// A function-local static, so the corpus is built once and shared by both corpus tests.
const std::vector<std::string>& bypassCorpus() {
  // Adjacent string literals are joined by the compiler. Where a hex escape would otherwise run on
  // into a following hex digit, the literal is split so that the escape ends where intended.
  static const std::vector<std::string> kCorpus = {
      // Script in its many spellings.
      "<script>alert(1)</script>",
      "<SCRIPT SRC=//evil.example/x.js></SCRIPT>",
      "<scr<script>ipt>alert(1)</script>",
      "<script/xss src=x></script>",
      "<<script>alert(1);//<</script>",
      "<script\x0c>alert(1)</script>",
      "<script>alert(1)",
      "<ScRiPt>alert(1)</sCrIpT>",
      "<script type=text/plain>alert(1)</script>",
      "</script><script>alert(1)</script>",
      "<scri\x00pt>alert(1)</scri\x00pt>",
      // Event handlers.
      "<img src=x onerror=alert(1)>",
      "<img src=x ONERROR=alert(1)>",
      "<img src=x onerror\x0b=alert(1)>",
      "<img/src=x/onerror=alert(1)>",
      "<body onload=alert(1)>",
      "<p onmouseover=\"alert(1)\">x</p>",
      "<a href=x onclick=alert(1)>x</a>",
      "<div/onclick='alert(1)'>x</div>",
      "<details open ontoggle=alert(1)>",
      "<video><source onerror=alert(1)>",
      "<input autofocus onfocus=alert(1)>",
      "<svg onload=alert(1)>",
      "<marquee onstart=alert(1)>x</marquee>",
      "<isindex type=image src=1 onerror=alert(1)>",
      // javascript:, data:, vbscript: URLs with entity and white-space obfuscation.
      "<a href=\"javascript:alert(1)\">x</a>",
      "<a href=\"JaVaScRiPt:alert(1)\">x</a>",
      "<a href=\" javascript:alert(1)\">x</a>",
      "<a href=\"\x01javascript:alert(1)\">x</a>",
      "<a href=\"java\tscript:alert(1)\">x</a>",
      "<a href=\"java\nscript:alert(1)\">x</a>",
      "<a href=\"java&#09;script:alert(1)\">x</a>",
      "<a href=\"java&#x0A;script:alert(1)\">x</a>",
      "<a href=\"java&Tab;script:alert(1)\">x</a>",
      "<a href=\"&#106;&#97;&#118;&#97;&#115;&#99;&#114;&#105;&#112;&#116;&#58;alert(1)\">x</a>",
      "<a href=\"&#x6A;&#x61;&#x76;&#x61;script&#x3A;alert(1)\">x</a>",
      "<a href=\"&#0000106avascript:alert(1)\">x</a>",
      "<a href=\"javascript&colon;alert(1)\">x</a>",
      "<a href=\"javascript&#58alert(1)\">x</a>",
      "<a href=\"jav&#x09;ascript:alert(1)\">x</a>",
      "<a href=\"&#14;javascript:alert(1)\">x</a>",
      "<a href=\"javascript%3Aalert(1)\">x</a>",
      "<a href=javascript:alert(1)>x</a>",
      "<a href='vbscript:msgbox(1)'>x</a>",
      "<a href=\"data:text/html;base64,PHNjcmlwdD5hbGVydCgxKTwvc2NyaXB0Pg==\">x</a>",
      "<img src=\"data:image/svg+xml,<svg onload=alert(1)>\">",
      "<img src=\"javascript:alert(1)\">",
      "<img src=`javascript:alert(1)`>",
      "<blockquote cite=\"javascript:alert(1)\">q</blockquote>",
      "<q cite=\"vbscript:x\">q</q>",
      "<a href=\"\xE2\x80\x8Bjavascript:alert(1)\">x</a>",
      "<a href=\"jav\xC2\xA0"
      "ascript:alert(1)\">x</a>",
      "<area href=\"javascript:alert(1)\">",
      "<base href=\"javascript:alert(1)//\">",
      "<link rel=stylesheet href=\"javascript:alert(1)\">",
      "<form action=\"javascript:alert(1)\"><button>x</button></form>",
      "<button formaction=\"javascript:alert(1)\">x</button>",
      "<a href=\"http://example.com\" xlink:href=\"javascript:alert(1)\">x</a>",
      // svg and math tricks.
      "<svg><script>alert(1)</script></svg>",
      "<svg><a xlink:href=\"javascript:alert(1)\"><text>x</text></a></svg>",
      "<svg><animate attributeName=href values=javascript:alert(1) /></svg>",
      "<svg><foreignObject><img src=x onerror=alert(1)></foreignObject></svg>",
      "<svg><style><img src=x onerror=alert(1)></style></svg>",
      "<svg></p><style><a id=\"</style><img src=1 onerror=alert(1)>\">",
      "<math><mtext><table><mglyph><style><img src=x "
      "onerror=alert(1)></style></mglyph></table></mtext></math>",
      "<math><mi xlink:href=\"javascript:alert(1)\">x</mi></math>",
      "<math href=\"javascript:alert(1)\">x</math>",
      "<math><maction actiontype=statusline xlink:href=javascript:alert(1)>x</maction></math>",
      "<svg><use href=\"data:image/svg+xml,<svg id='x' xmlns='http://www.w3.org/2000/svg'><image "
      "href='1' onerror='alert(1)' /></svg>#x\"/></svg>",
      // Style attributes and elements.
      "<p style=\"background:url(javascript:alert(1))\">x</p>",
      "<div style=\"width: expression(alert(1))\">x</div>",
      "<style>@import 'javascript:alert(1)';</style>",
      "<span style=\"behavior:url(x.htc)\">x</span>",
      "<STYLE>li {list-style-image: url(\"javascript:alert(1)\");}</STYLE><UL><LI>x</br>",
      // Nested and unclosed tags.
      "<a href=\"/x\"><a href=\"javascript:alert(1)\">nested</a></a>",
      "<div><p><span><b>unclosed",
      "<p><div>block in p",
      "<table><tr><td><script>alert(1)</script>",
      "<table><a href=\"javascript:alert(1)\">foster</a><tr><td>x</td></tr></table>",
      "<b><p>adoption</b>agency</p>",
      "<img src=\"x\"<script>alert(1)</script>",
      "<a href=\"x\"<img src=x onerror=alert(1)>>",
      // Comments that close early.
      "<!--><script>alert(1)</script>-->",
      "<!---><script>alert(1)</script>-->",
      "<!-- --!><script>alert(1)</script> -->",
      "<!--<script>alert(1)</script>-->",
      "<!--[if IE]><script>alert(1)</script><![endif]-->",
      "<![CDATA[<script>alert(1)</script>]]>",
      "<?xml version=\"1.0\"?><script>alert(1)</script>",
      "<!DOCTYPE html><script>alert(1)</script>",
      "<!-- a -- b --><img src=x onerror=alert(1)>",
      // Attribute injection through quotes.
      "<img src=\"x\" alt=\"\" onerror=\"alert(1)\">",
      "<img alt='\"' onerror=alert(1)//'>",
      "<a title='x\" onmouseover=\"alert(1)' href=\"/x\">y</a>",
      "<a title=\"x' onmouseover='alert(1)\" href=\"/x\">y</a>",
      "<a href=\"/x\" title=\"&quot; onclick=&quot;alert(1)\">y</a>",
      "<a href=\"/x?a=&quot;&gt;&lt;script&gt;alert(1)&lt;/script&gt;\">y</a>",
      "<img src=x alt=`x`onerror=alert(1)>",
      "<p id=\"x\"onclick=\"alert(1)\">x</p>",
      // Malformed markup.
      "<img \"\"\"><script>alert(1)</script>\">",
      "<<img src=x onerror=alert(1)>",
      "<img src=x onerror=alert(1)//",
      "<a href=\"javascript:alert(1)",
      "</p><p>x</br></p></a></div>",
      "<div<script>alert(1)</script>>",
      "<p>\x00<script>alert(1)</script></p>",
      "\xFF\xFE<scr\xC0ipt>alert(1)</script>",
      "<a\x00 href=\"javascript:alert(1)\">x</a>",
      // mXSS round trips: raw text and RCDATA content, namespace confusion.
      "<noscript><p title=\"</noscript><img src=x onerror=alert(1)>\">",
      "<textarea><img src=x onerror=alert(1)></textarea>",
      "<title><img src=x onerror=alert(1)></title>",
      "<template><script>alert(1)</script></template>",
      "<template><img src=x onerror=alert(1)></template>",
      "<xmp><img src=x onerror=alert(1)></xmp>",
      "<noembed><img src=x onerror=alert(1)></noembed>",
      "<noframes><img src=x onerror=alert(1)></noframes>",
      "<iframe><img src=x onerror=alert(1)></iframe>",
      "<plaintext><img src=x onerror=alert(1)>",
      "<style><img src=x onerror=alert(1)></style>",
      "<select><template><style><img src=x onerror=alert(1)></style></template></select>",
      "<svg><p><style><img src=x onerror=alert(1)></style></p></svg>",
      "<math><mtext><h1><a><h6></a></h6><mglyph><svg><mtext><style><a title=\"</style><img src "
      "onerror=alert(1)>\"></style></h1>",
      "<form><math><mtext></form><form><mglyph><style></math><img src onerror=alert(1)>",
      "<svg><foreignObject><p title=\"</p><script>alert(1)</script>\">x</p></foreignObject></svg>",
      "<p title=\"&lt;/p&gt;&lt;script&gt;alert(1)&lt;/script&gt;\">x</p>",
      "<a href=\"/x\">&lt;img src=x onerror=alert(1)&gt;</a>",
      "<p><svg><style>*{}</style><desc><img src=x onerror=alert(1)></desc></svg></p>",
      "<table><svg><tr><td><img src=x onerror=alert(1)>",
  };
  return kCorpus;
}

// Each corpus input must satisfy every expectWithinPolicy check under the user-content policy.
TEST(Sanitize, BypassCorpusUserContent) {
  for (const auto& in : bypassCorpus()) expectWithinPolicy(UserContentPolicy(), in);
}

// The same corpus under the mark-only policy, whose outputs are mostly plain text.
TEST(Sanitize, BypassCorpusMarkOnly) {
  for (const auto& in : bypassCorpus()) expectWithinPolicy(MarkOnlyPolicy(), in);
}

TEST(Sanitize, OutputIsStableWhenUnwrappingChangesStructure) {
  // Dropping the svg wrapper leaves a div inside p and an a inside an a; the output must be a
  // fixed point all the same.
  for (std::string in :
       {"<p><math><mtext><div>x</div></mtext></math>y</p>",
        "<a href=/a><svg><foreignObject><a href=/b>in</a></foreignObject></svg></a>",
        "<table><tr><td><custom><table><tr><td>x</table></custom></table>",
        "<p><foo><p>nested</p></foo></p>"}) {
    // Reparsing such output can nest elements differently from the sanitiser's tree;
    // expectWithinPolicy's stability and round-trip checks catch that.
    expectWithinPolicy(UserContentPolicy(), in);
  }
}

TEST(Policy, CheckReportsOffences) {
  // Check is run on parsed input that was never sanitised, to show it reports offences rather than
  // only accepting good trees.
  auto f = ParseFragment("<p onclick=x>a</p>");
  ASSERT_TRUE(f.has_value());
  auto r = UserContentPolicy().Check(**f);
  ASSERT_FALSE(r.has_value());
  // The error message names the offending attribute.
  EXPECT_NE(r.error().Message().find("onclick"), std::string::npos);
  auto g = ParseFragment("<a href=\"javascript:x\" rel=\"nofollow noreferrer\">a</a>");
  // An href with a refused scheme fails Check even though the rel already holds the words the
  // policy would add.
  EXPECT_FALSE(UserContentPolicy().Check(**g).has_value());
  auto h = ParseFragment("<a href=\"/x\" rel=\"nofollow noreferrer\">a</a><!-- c -->");
  // A lone comment node is enough to fail an otherwise acceptable fragment.
  EXPECT_FALSE(UserContentPolicy().Check(**h).has_value());
}

// The allow and skip calls return the policy, so they chain. data-k is allowed only on span and
// only when its value matches "^k[0-9]$"; that match is anchored, so k10 is dropped while k1 is
// kept. data-g is allowed on every element. aside is removed together with its content. a is not
// allowed here, so it is unwrapped to "d".
TEST(Policy, CustomRules) {
  Policy p;
  p.AllowAttrs({"data-k"}, {"span"}, "^k[0-9]$").AllowAttrsGlobally({"data-g"});
  p.AllowElements({"b"}).SkipElementContent({"aside"});
  EXPECT_EQ(p.Sanitize("<span data-k=k1 data-g=x>a</span><span data-k=k10>b</span><aside>z</aside>"
                       "<b data-g=y>c</b><a href=/x>d</a>"),
            "<span data-k=\"k1\" data-g=\"x\">a</span><span>b</span><b data-g=\"y\">c</b>d");
}

}  // namespace
}  // namespace tessary::html
