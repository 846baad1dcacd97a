/*
 * Tests the parser, serialiser and tree operations together. Fragments and documents are parsed,
 * rendered back to HTML and checked by string, by SameTree and through DebugTree dumps. Trees are
 * edited with Walk, SetAttr, ReplaceChild, RemoveChild, Clone and TakeChildren. A very deep tree
 * built by hand checks that rendering, cloning, comparison and text extraction handle it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "html/dom.h"
#include "html/parse.h"
#include "html/render.h"

namespace tessary::html {
namespace {

// EXPECT is used because gtest's ASSERT macros need a function returning void.
std::unique_ptr<Node> frag(std::string_view html) {
  auto f = ParseFragment(html);
  EXPECT_TRUE(f.has_value());
  return std::move(*f);
}

TEST(Parse, DocumentHasHeadAndBodyAndDoctype) {
  auto doc = ParseDocument("<!DOCTYPE html><title>T</title><p>x<script>s()</script>");
  ASSERT_TRUE(doc.has_value());
  const Node& d = **doc;
  // At least the doctype and the html element.
  ASSERT_GE(d.ChildCount(), 2u);
  EXPECT_EQ(d.Child(0)->Type(), NodeType::kDoctype);
  EXPECT_EQ(d.Child(0)->Data(), "html");
  Node* body = (*doc)->FindElement("body");
  ASSERT_NE(body, nullptr);
  // The p stays open to the end of input and takes "x" and the script; the renderer writes its end
  // tag.
  EXPECT_EQ(RenderChildren(*body), "<p>x<script>s()</script></p>");
  EXPECT_EQ(Render(*(*doc)->FindElement("head")), "<head><title>T</title></head>");
}

TEST(Parse, FragmentInBodyContext) {
  // Head elements stay where they are written; a stray body or html tag adds nothing.
  auto f = frag("<html><body><title>a&amp;b</title><td>cell</td><p>x</body>y");
  // The td outside any table loses its tags but keeps "cell", and "y" after the body end tag lands
  // in the still-open p.
  EXPECT_EQ(RenderChildren(*f), "<title>a&amp;b</title>cell<p>xy</p>");
  EXPECT_EQ(f->Type(), NodeType::kFragment);
}

TEST(Parse, NamesAndNamespaces) {
  auto f = frag(
      "<CUSTOM-Tag Data-X=1>a</CUSTOM-Tag><svg viewbox='0 0 1 1'><foreignobject><p>p</p>"
      "</foreignobject><a xlink:href='#x'>l</a></svg><math><mi>m</mi></math>");
  const Node* custom = f->Child(0);
  // HTML names are lower-cased, while SVG names get their adjusted case. The p inside
  // foreignObject is back in the HTML namespace.
  EXPECT_EQ(custom->Tag(), "custom-tag");
  EXPECT_EQ(custom->Attrs().at(0).name, "data-x");
  const Node* svg = f->Child(1);
  EXPECT_EQ(svg->NS(), Namespace::kSVG);
  EXPECT_EQ(svg->Attrs().at(0).name, "viewBox");
  EXPECT_EQ(svg->Child(0)->Tag(), "foreignObject");
  EXPECT_EQ(svg->Child(0)->Child(0)->NS(), Namespace::kHTML);
  EXPECT_EQ(svg->Child(1)->Attrs().at(0).name, "xlink:href");
  EXPECT_EQ(f->Child(2)->NS(), Namespace::kMathML);
}

TEST(Render, EscapingVoidAndRawText) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"a &lt; b &amp; c &gt; d \xC2\xA0 \"q\" 'a'", "a &lt; b &amp; c &gt; d &nbsp; \"q\" 'a'"},
      {"<p title='a\"b&lt;c>d&amp;'>x</p>", "<p title=\"a&quot;b&lt;c&gt;d&amp;\">x</p>"},
      {"<br><img src=x><hr/><wbr><input>", "<br><img src=\"x\"><hr><wbr><input>"},
      {"<style>a > b { x: '&amp;' }</style>", "<style>a > b { x: '&amp;' }</style>"},
      {"<xmp><b>&amp;</xmp>", "<xmp><b>&amp;</xmp>"},
      {"<textarea><b>&amp;</textarea>", "<textarea>&lt;b&gt;&amp;</textarea>"},
      {"<!-- c --><p>x</p>", "<!-- c --><p>x</p>"},
      {"<pre>\n\nx</pre>", "<pre>\n\nx</pre>"},
      {"<pre>x</pre>", "<pre>x</pre>"},
      {"<p>a<p>b", "<p>a</p><p>b</p>"},
  };
  // Each case is parsed as a fragment and only its children are rendered. The two-byte character
  // in the first case comes back as &nbsp;. Style and xmp keep their content verbatim, textarea
  // content is escaped, and void elements get no end tag.
  for (const auto& c : cases) {
    EXPECT_EQ(RenderChildren(*frag(c.in)), c.out) << c.in;
  }
}

// parse -> render -> parse gives the same tree, for documents and fragments.
TEST(Render, RoundTrip) {
  // The inputs rely on implied end tags, misnesting, foreign content, raw text, templates and
  // comments with dashes.
  const std::vector<std::string> inputs = {
      "<p>Hello <b>world</b> &amp; <i>friends</i></p>",
      "<pre>\n\nleading newlines</pre><textarea>\nx</textarea><listing>\n\ny</listing>",
      "<table><tr><td>a<td>b</table><p>after",
      "<ul><li>one<li>two</ul><dl><dt>t<dd>d</dl>",
      "<b><i>mis</b>nested</i> text",
      "<a href='x'><div>block in a</div></a>",
      "<p><table><td>table in p</table>",
      "<select><option>a<option>b</select>",
      "<svg><desc><b>x</b></desc><path d='M0 0'/></svg><math><mtext><i>t</i></mtext></math>",
      "<script>if (a < b && c > d) { x('</p>'); }</script><style>p > a { }</style>",
      "<noscript><p>no</p></noscript><noembed><b></noembed><noframes>x</noframes>",
      "<template><tr><td>t</td></tr></template>",
      "<p title=\"&quot;quoted&quot; &amp; <tag>\">attr</p>",
      "text with \xC2\xA0 nbsp and &lt;tags&gt; and a <!-- comment -- with - dashes -->",
      "<h1 id=x>h</h1>",
      "<ruby>a<rt>b</ruby><details open><summary>s</summary>d</details>",
  };
  for (const auto& in : inputs) {
    auto a = frag(in);
    std::string html = RenderChildren(*a);
    auto b = frag(html);
    // On failure the message shows the input, the rendered HTML and both dumps.
    EXPECT_TRUE(SameTree(*a, *b)) << in << "\n" << html << "\n" << DebugTree(*a) << DebugTree(*b);
    // Rendering must be stable: the reparsed tree renders to the same string.
    EXPECT_EQ(RenderChildren(*b), html) << in;

    // The same input wrapped in a full document must also survive a document round trip.
    auto da = ParseDocument("<!DOCTYPE html><html><head><title>t</title></head><body>" + in);
    ASSERT_TRUE(da.has_value());
    std::string doc_html = Render(**da);
    auto db = ParseDocument(doc_html);
    ASSERT_TRUE(db.has_value());
    EXPECT_TRUE(SameTree(**da, **db)) << doc_html;
  }
}

TEST(Dom, MutationAndWalk) {
  auto f = frag("<p>a <a href=one>x</a> b <img src=two> <a href=three>y</a></p>");
  std::vector<std::string> hrefs;
  // Anchors are visited in document order. Changing the visited node's attributes is the one edit
  // Walk allows.
  f->Walk([&](Node& n) {
    if (n.IsElement("a")) {
      hrefs.emplace_back(*n.Attr("href"));
      // The old value is copied into the new string before SetAttr replaces what the view points
      // at.
      n.SetAttr("href", "/r/" + std::string(*n.Attr("href")));
    }
    return true;
  });
  EXPECT_EQ(hrefs, (std::vector<std::string>{"one", "three"}));
  EXPECT_EQ(f->FindElements("img").size(), 1u);

  Node* p = f->FindElement("p");
  ASSERT_NE(p, nullptr);
  // Split the first text node into text + mark + text.
  std::vector<std::unique_ptr<Node>> parts;
  parts.push_back(Node::NewText("a"));
  parts.push_back(Node::NewElement("mark", Namespace::kHTML, {{"class", "hl"}}));
  parts.back()->AppendChild(Node::NewText(" "));
  // The first child of p was the text "a "; it becomes the text "a" followed by a mark holding "
  // ".
  auto old = p->ReplaceChild(0, std::move(parts));
  EXPECT_EQ(old->Data(), "a ");
  EXPECT_EQ(old->Parent(), nullptr);
  EXPECT_EQ(p->Child(1)->Parent(), p);
  // Removing the img leaves " b " and " " side by side, hence the two spaces after "b".
  p->RemoveChild(p->IndexOf(p->FindElement("img")));
  EXPECT_EQ(Render(*p),
            "<p>a<mark class=\"hl\"> </mark><a href=\"/r/one\">x</a> b  "
            "<a href=\"/r/three\">y</a></p>");

  // The clone shares nothing with f: emptying p below changes f but not the copy.
  auto copy = f->Clone();
  EXPECT_TRUE(SameTree(*copy, *f));
  EXPECT_EQ(p->RemoveAttr("nothing"), 0u);
  auto kids = p->TakeChildren();
  EXPECT_EQ(p->ChildCount(), 0u);
  EXPECT_FALSE(SameTree(*copy, *f));
  // All of f's text lived under p, whose children are now held by kids.
  EXPECT_EQ(f->TextContent(), "");
  EXPECT_EQ(copy->TextContent(), "a x b  y");
}

TEST(Dom, DeepTreesDoNotRecurse) {
  // Built by hand: the parser itself is slow on very deep input, the tree code must not be.
  auto root = Node::NewFragment();
  Node* at = root.get();
  // AppendChild returns the new child, so at descends one level each time.
  for (int i = 0; i < 100000; ++i) at = at->AppendChild(Node::NewElement("div"));
  at->AppendChild(Node::NewText("deep"));
  std::string html = RenderChildren(*root);
  // Each div renders as "<div></div>", 11 characters, plus 4 for "deep".
  EXPECT_EQ(html.size(), 100000u * 11 + 4);
  auto copy = root->Clone();
  EXPECT_TRUE(SameTree(*root, *copy));
  EXPECT_EQ(copy->TextContent(), "deep");
}

}  // namespace
}  // namespace tessary::html
