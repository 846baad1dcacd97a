#include "docs/highlight.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/unicode.h"

namespace tessary::docs {
namespace {

WordTest words(std::vector<std::string> want) {
  return [want = std::move(want)](std::string_view w) {
    for (const auto& x : want) {
      if (core::EqualFold(w, x)) return true;
    }
    return false;
  };
}

TEST(HighlightHTML, Cases) {
  struct Case {
    std::string in;
    std::vector<std::string> words;
    std::string want;
    int count;
  };
  for (const Case& c : std::vector<Case>{
           {"<p>Install and install again</p>",
            {"install"},
            "<p><mark class=\"hl\">Install</mark> and <mark class=\"hl\">install</mark> again</p>",
            2},
           {"<a href=\"/install\" title=\"install\">install</a><img alt=\"install\" src=\"x\">",
            {"install"},
            "<a href=\"/install\" title=\"install\"><mark class=\"hl\">install</mark></a>"
            "<img alt=\"install\" src=\"x\">",
            1},
           {"<script>install</script><style>install{}</style><mark>install</mark> x",
            {"install"},
            "<script>install</script><style>install{}</style><mark>install</mark> x",
            0},
           {"<p>x86_64 e-mail don't</p>",
            {"x86", "64", "e", "t"},
            "<p><mark class=\"hl\">x86</mark>_<mark class=\"hl\">64</mark> <mark "
            "class=\"hl\">e</mark>-mail don'<mark class=\"hl\">t</mark></p>",
            4},
           {"<p>Ünïcödé wörds ١٢٣</p>",
            {"wörds", "١٢٣"},
            "<p>Ünïcödé <mark class=\"hl\">wörds</mark> <mark class=\"hl\">١٢٣</mark></p>",
            2},
           // Nothing marked: the input comes back byte for byte, quirks included.
           {"<P CLASS=x>no &amp match<br/>", {"install"}, "<P CLASS=x>no &amp match<br/>", 0},
           {"", {"x"}, "", 0},
           // With a match the whole fragment is serialised again.
           {"<P CLASS=x>a &amp match<br/>",
            {"match"},
            "<p class=\"x\">a &amp; <mark class=\"hl\">match</mark><br></p>",
            1},
       }) {
    Highlighted h = HighlightHTML(c.in, words(c.words), 500);
    EXPECT_EQ(h.HTML, c.want) << c.in;
    EXPECT_EQ(h.Count, c.count) << c.in;
  }
}

TEST(HighlightHTML, Limit) {
  std::string in = "<p>";
  for (int i = 0; i < 300; ++i) in += "go <b>go</b> ";
  in += "</p>";
  Highlighted h = HighlightHTML(in, words({"go"}), 500);
  EXPECT_EQ(h.Count, 500);
  // The first 500 occurrences in document order: all 300 in bare text up to the 250th <b>.
  std::string tail = h.HTML.substr(h.HTML.size() - 200);
  EXPECT_EQ(tail.find("<mark"), std::string::npos) << tail;
  size_t marks = 0;
  for (size_t p = 0; (p = h.HTML.find("<mark class=\"hl\">go</mark>", p)) != std::string::npos;
       ++p) {
    ++marks;
  }
  EXPECT_EQ(marks, 500u);
  EXPECT_EQ(HighlightHTML("<p>a a a</p>", words({"a"}), 2).HTML,
            "<p><mark class=\"hl\">a</mark> <mark class=\"hl\">a</mark> a</p>");
  EXPECT_EQ(HighlightHTML("<p>a</p>", words({"a"}), 0).Count, 0);
}

TEST(MarkText, StopsTestingAfterTheLimit) {
  auto frag = html::Node::NewFragment();
  html::Node* t = frag->AppendChild(html::Node::NewText("a b c d"));
  int tested = 0;
  WordTest test = [&](std::string_view) {
    ++tested;
    return true;
  };
  EXPECT_EQ(markText(*t, test, 2), 2);
  EXPECT_EQ(tested, 2);
  ASSERT_EQ(frag->ChildCount(), 4u);  // mark, " ", mark, " c d"
  EXPECT_EQ(frag->Child(3)->Data(), " c d");
}

}  // namespace
}  // namespace tessary::docs
