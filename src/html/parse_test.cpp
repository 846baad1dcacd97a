#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "html/dom.h"
#include "html/parse.h"
#include "html/render.h"
#include "html/sanitize.h"

namespace tessary::html {
namespace {

std::string repeat(std::string_view s, size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

// The depth of the deepest node below `root` (root's children are at depth 1).
size_t depthOf(const Node& root) {
  size_t deepest = 0;
  std::vector<std::pair<const Node*, size_t>> stack{{&root, 0}};
  while (!stack.empty()) {
    auto [n, d] = stack.back();
    stack.pop_back();
    deepest = std::max(deepest, d);
    for (const auto& c : n->Children()) stack.emplace_back(c.get(), d + 1);
  }
  return deepest;
}

size_t countNodes(const Node& root) {
  size_t n = 0;
  root.Walk([&](const Node&) {
    ++n;
    return true;
  });
  return n;
}

TEST(NestingBound, HostilePagesParseInBoundedTrees) {
  // Each of these took the parser seconds to minutes (its time grows with the square of the
  // nesting), or made a tree far larger than the page.
  std::string reopened;
  for (int i = 0; i < 20000; ++i) reopened += "<p><b id=" + std::to_string(i) + ">x";
  struct Case {
    std::string name;
    std::string html;
    bool sanitized_text = true;  // the sanitiser keeps the text
  } cases[] = {
      {"closed divs", repeat("<div>", 100000) + "x" + repeat("</div>", 100000)},
      {"unclosed divs", repeat("<div>", 100000) + "x"},
      {"self-closing divs", repeat("<div/>", 100000) + "x"},
      {"inline", repeat("<b><i>", 50000) + "x"},
      {"spans in headings", repeat("<h1><span>", 50000) + "x"},
      {"lists", repeat("<ul><li>", 50000) + "x"},
      {"blockquotes", repeat("<blockquote>", 100000) + "x"},
      {"tables", repeat("<table><tr><td>", 30000) + "x"},
      // In a fragment the divs stay SVG elements, which the sanitiser drops with their content.
      {"svg then html", "<svg><g>" + repeat("<div/>", 100000) + "x", false},
      {"math integration", "<math><mi>" + repeat("<span/>", 100000) + "x", false},
      {"formatting reopened in each block", reopened},
  };
  for (const auto& c : cases) {
    for (bool fragment : {false, true}) {
      auto tree = fragment ? ParseFragment(c.html) : ParseDocument(c.html);
      ASSERT_TRUE(tree.has_value()) << c.name;
      EXPECT_LE(depthOf(**tree), kMaxNesting + 8) << c.name;
      EXPECT_LE(countNodes(**tree), c.html.size()) << c.name;
      EXPECT_NE((*tree)->TextContent().find('x'), std::string::npos) << c.name;
    }
    std::string clean = UserContentPolicy().Sanitize(c.html);
    EXPECT_LE(clean.size(), 10 * c.html.size()) << c.name;
    if (c.sanitized_text) {
      EXPECT_NE(clean.find('x'), std::string::npos) << c.name;
    }
  }
}

TEST(NestingBound, DropsExactlyTheTagsBeyondTheBound) {
  const size_t n = kMaxNesting + 3;
  std::string page = repeat("<div>", n) + "x" + repeat("</div>", n) + "<p>after</p>";
  auto bounded = LimitNesting(page);
  ASSERT_TRUE(bounded.has_value());
  EXPECT_EQ(*bounded,
            repeat("<div>", kMaxNesting) + "x" + repeat("</div>", kMaxNesting) + "<p>after</p>");

  // A raw text element beyond the bound goes with its content, which is never read as markup.
  std::string script = repeat("<div>", kMaxNesting) + "<script>if (a<b) x('</div>')</script>y";
  EXPECT_EQ(LimitNesting(script), repeat("<div>", kMaxNesting) + "y");

  // Formatting elements: at most kMaxOpenFormatting at once, whatever their nesting.
  std::string formatting;
  for (size_t i = 0; i < kMaxOpenFormatting + 2; ++i) {
    formatting += "<font size=" + std::to_string(i) + ">";
  }
  auto f = LimitNesting(formatting + "x");
  ASSERT_TRUE(f.has_value());
  EXPECT_EQ(std::count(f->begin(), f->end(), '<'), static_cast<long>(kMaxOpenFormatting));
}

TEST(NestingBound, PagesWithinTheBoundAreLeftAlone) {
  // Siblings written without end tags, markup in text, comments and attribute values: none of
  // it nests, however often it repeats.
  const size_t many = 3 * kMaxNesting;
  struct Case {
    std::string name;
    std::string html;
  } cases[] = {
      {"paragraphs", repeat("<p>text", many)},
      {"list items", "<ul>" + repeat("<li>item", many) + "</ul>"},
      {"definitions", "<dl>" + repeat("<dt>t<dd>d", many) + "</dl>"},
      {"table cells", "<table>" + repeat("<tr><td>a<td>b<th>c", many) + "</table>"},
      {"anchors", repeat("<a name=x>anchor ", many)},
      {"equal formatting", repeat("<p><font size=2>text", many)},
      {"formatting closed by cells", "<table>" + repeat("<td><b id=1>x</td>", many) + "</table>"},
      {"headings", repeat("<h2>title<p>text", many)},
      {"forms", repeat("<form>field", many)},
      {"buttons", repeat("<button>b", many)},
      {"voids", repeat("<br><img src=x><hr><input>", many)},
      {"script", "<script>" + repeat("<div>", many) + "</script>"},
      {"style", "<style>" + repeat("<div>", many) + "</STYLE >"},
      {"textarea", "<textarea>" + repeat("<div>", many) + "</textarea>"},
      {"comment", "<!--" + repeat("<div>", many) + "-->"},
      {"attribute", "<p title=\"" + repeat("<div>", many) + "\">"},
      {"svg self-closing", "<svg>" + repeat("<path d='x'/>", many) + "</svg>"},
      {"cdata in svg", "<svg><![CDATA[" + repeat("<g>", many) + "]]></svg>"},
      {"plaintext", "<plaintext>" + repeat("<div>", many)},
      {"nested to the bound", repeat("<div>", kMaxNesting) + repeat("</div>", kMaxNesting)},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(LimitNesting(c.html).has_value()) << c.name;
  }
}

TEST(ParseTree, ReadOnlyWalk) {
  ParseTree tree("<title>T</title><h1>Head <b>line</b></h1><!--c--><svg><title>s</title></svg>");
  ASSERT_TRUE(tree.Ok());
  EXPECT_EQ(tree.Document().Type(), NodeType::kDocument);
  EXPECT_EQ(tree.Root().Tag(), "html");
  std::vector<std::string> seen;
  tree.Document().Visit([&](TreeNode n) {
    if (n.IsElement())
      seen.push_back(std::string(n.Tag()) + (n.NS() == Namespace::kSVG ? "@svg" : ""));
    if (n.IsText()) seen.push_back("'" + std::string(n.Text()) + "'");
    if (n.Type() == NodeType::kComment) seen.push_back("#" + std::string(n.Text()));
    return n.Tag() != "head";
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"html", "head", "body", "h1", "'Head '", "b", "'line'",
                                            "#c", "svg@svg", "title@svg", "'s'"}));
  std::string text;
  tree.Root().AppendText(text);
  EXPECT_EQ(text, "THead lines");

  // A deep tree goes without recursion (its memory goes as a whole).
  ParseTree deep(repeat("<div>", 100000));
  EXPECT_TRUE(deep.Ok());
}

}  // namespace
}  // namespace tessary::html
