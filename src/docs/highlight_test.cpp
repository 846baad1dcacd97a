/*
 * Checks the word marking end to end: HighlightHTML on fixed inputs and at its limit, markText
 * stopping once its limit is reached, and the one-pass scanner HighlightSerialised against
 * HighlightParsed. Each scanner case states whether the scanner must take the input. When it does,
 * its HTML and count must equal those of parsing, and HighlightHTML must equal parsing either way.
 * The last test repeats the comparison on every page of the example library, rendered as it is
 * served, with four word tests, one of which depends on the order of calls.
 */
#include "docs/highlight.h"

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/unicode.h"
#include "docs/document.h"
#include "docs/highlight_scan.h"
#include "docs/library.h"

namespace tessary::docs {
namespace {

// The returned test owns its list, moved into the lambda, and accepts a word equal to any entry
// under core::EqualFold; the first case shows "install" accepting "Install". An empty list accepts
// no word.
WordTest words(std::vector<std::string> want) {
  return [want = std::move(want)](std::string_view w) {
    for (const auto& x : want) {
      if (core::EqualFold(w, x)) return true;
    }
    return false;
  };
}

// A limit of 500 is above every expected count, so only the word tests and the markup decide what
// is marked. In the x86_64 case the words are x86, 64, e, mail, don and t, and four of them are
// accepted.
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

// The input repeats "go <b>go</b> " 300 times, so bare and bold occurrences alternate and there
// are 600 in all. The 500th occurrence in document order is the bold one of the 250th repetition,
// and the last 50 repetitions stay unmarked.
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
  // The search restarts one byte past each hit, so every complete mark is counted once.
  for (size_t p = 0; (p = h.HTML.find("<mark class=\"hl\">go</mark>", p)) != std::string::npos;
       ++p) {
    ++marks;
  }
  EXPECT_EQ(marks, 500u);
  // With a limit of 2, the first two of the three words are marked and the third is left as plain
  // text.
  EXPECT_EQ(HighlightHTML("<p>a a a</p>", words({"a"}), 2).HTML,
            "<p><mark class=\"hl\">a</mark> <mark class=\"hl\">a</mark> a</p>");
  // A limit of 0 makes no mark.
  EXPECT_EQ(HighlightHTML("<p>a</p>", words({"a"}), 0).Count, 0);
}

// The test counts its calls and accepts every word. With max 2 it must be called for "a" and "b"
// only, so markText stops testing once it has made the second mark.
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
  // The unmarked rest " c d" stays a single text node after the second mark.
  ASSERT_EQ(frag->ChildCount(), 4u);  // mark, " ", mark, " c d"
  EXPECT_EQ(frag->Child(3)->Data(), " c d");
}

// The one-pass scanner gives what parsing and serialising again gives, or declines.
TEST(HighlightSerialised, SameAsParsing) {
  // This case checks that the scanner and the parser agree on every word boundary that punctuation
  // in plain text can make.
  std::string ascii;  // every printable ASCII character the serialiser leaves in text
  for (char c = ' '; c <= '~'; ++c) {
    if (c != '<' && c != '>' && c != '&') ascii += c;
  }
  // Used when a case lists no words, so every word is marked up to the limit.
  WordTest every = [](std::string_view) { return true; };
  struct Case {
    std::string in;
    std::vector<std::string> words;  // empty: every word
    int limit;
    bool fast;  // the scanner takes it
  };
  for (const Case& c : std::vector<Case>{
           {"<p>Install &amp;install &lt;b&gt; &nbsp;install&nbsp;x</p>", {"install"}, 500, true},
           {"<a href=\"/x?a=1&amp;b=2\" title=\"a &quot;install&quot; &gt; &lt;b&gt;\">install</a>",
            {"install"},
            500,
            true},
           {"<p>" + ascii + "</p>", {}, 500, true},
           {"<p><mark>install <b>install</b></mark> install <mark class=\"x\">install</mark></p>",
            {"install"},
            500,
            true},
           {"<script>if (a<b && c>d) "
            "install('</p>')</script><style>p>b{content:\"install\"}</style>"
            "<p>install</p>",
            {"install"},
            500,
            true},
           {"<p>Ünïcödé wörds ١٢٣ 日本語 e\xCC\x81t\xC3\xA9</p>", {}, 500, true},
           {"<p>a\x0C\tinstall\n</p>", {}, 500, true},
           {"<p>go go go</p><p>go</p>", {"go"}, 2, true},
           {"<p>go <b>go</b> go</p>", {"go"}, 2, true},
           {"<p>nothing here</p><!-- install -->", {"install"}, 500, true},
           {"<!-- install --><p>install</p>", {"install"}, 500, true},
           {"<table><thead><tr><th>install</th></tr></thead>\n<tbody><tr><td>x install</td></tr>"
            "</tbody></table>",
            {"install"},
            500,
            true},
           {"<table><colgroup><col style=\"width: 50%\">\n<col></colgroup><tbody><tr><td>install"
            "</td></tr></tbody></table>",
            {"install"},
            500,
            true},
           {"<ul><li>install<ul><li>install</li></ul></li></ul><dl><dt>install</dt><dd>x</dd></dl>",
            {"install"},
            500,
            true},
           {"<pre>\n\ninstall</pre><pre><code><span class=\"k\">install</span></code></pre>",
            {"install"},
            500,
            true},
           {"<pre>don&#39;t &#34;install&#34; &quot;x&quot;\xC2\xA0install</pre>",
            {"install"},
            500,
            true},
           {"<pre>don&#39;t &#34;install&#34;</pre>", {"nothing"}, 500, true},
           {"<p>a<br>install<img alt=\"install\" src=\"x.png\"></p>", {"install"}, 500, true},
           // Input the serialiser never writes: the scanner declines and parsing decides.
           {"<a title=\"a > install\">install</a>", {"install"}, 500, false},
           {"<a title='install'>install</a>", {"install"}, 500, false},
           {"<a title=install>install</a>", {"install"}, 500, false},
           {"<a title=\"install>install</a>", {"install"}, 500, false},
           {"<a title=\"don&#39;t\">install</a>", {"install"}, 500, false},
           {"<p>caf&eacute; install</p>", {"install"}, 500, false},
           {"<p>inst&#97;ll install</p>", {"install", "inst"}, 500, false},
           {"<p>a & install</p>", {"install"}, 500, false},
           {"<p>a < install</p>", {"install"}, 500, false},
           {"<p>a > install</p>", {"install"}, 500, false},
           {"<p>a\r\ninstall</p>", {"install"}, 500, false},
           {"<p>bad \xFF install</p>", {"install"}, 500, false},
           {"<p title=\"\x01\">install</p>", {"install"}, 500, false},
           {"<p>a\x01b install</p>", {"install"}, 500, false},
           {"<p>a\x7F install</p>", {"install"}, 500, false},
           {"<p>abcdefghijklm\x1Fnopqrstuvw install</p>", {"install"}, 500, false},
           {"<p>abcdefghijklmnopq\x7Frstuvw install</p>", {"install"}, 500, false},
           {"<p>a\xC2\x85 install</p>", {"install"}, 500, false},
           {"<p>a\xEF\xB7\x90 install</p>", {"install"}, 500, false},
           {"<p>a\xF0\x9F\xBF\xBE install</p>", {"install"}, 500, false},
           {"<!-- \x01 --><p>install</p>", {"install"}, 500, false},
           {"<P CLASS=\"x\">install<br/></P>", {"install"}, 500, false},
           {"<p>install", {"install"}, 500, false},
           {"<p>install</b></p>", {"install"}, 500, false},
           {"<p>install<div>install</div></p>", {"install"}, 500, false},
           {"<table><tr><td>install</td></tr></table>", {"install"}, 500, false},
           {"<table><col><tbody><tr><td>install</td></tr></tbody></table>",
            {"install"},
            500,
            false},
           {"<table><colgroup>x<col></colgroup></table><p>install</p>", {"install"}, 500, false},
           {"<table><colgroup><p>install</p></colgroup></table>", {"install"}, 500, false},
           {"<p><col>install</p>", {"install"}, 500, false},
           {"<table><tbody><tr>install<td>x</td></tr></tbody></table>", {"install"}, 500, false},
           {"<ul><li>install<li>install</li></li></ul>", {"install"}, 500, false},
           {"<a href=\"x\">install<a href=\"y\">install</a></a>", {"install"}, 500, false},
           {"<pre>\ninstall</pre>", {"install"}, 500, false},
           {"<textarea>install</textarea><title>install</title>", {"install"}, 500, false},
           {"<svg><title>install</title></svg>", {"install"}, 500, false},
           {"<script><!--<script>install</script>--></script><p>install</p>",
            {"install"},
            500,
            false},
           {"<!--->install--><p>install</p>", {"install"}, 500, false},
           {"<!DOCTYPE html><p>install</p>", {"install"}, 500, false},
           {"<p id=\"a\" id=\"b\">install</p>", {"install"}, 500, false},
       }) {
    // Both implementations get the same test object. A case with fast false checks only that the
    // scanner declines it and that HighlightHTML still gives the parsed result.
    WordTest test = c.words.empty() ? every : words(c.words);
    Highlighted parsed = internal::HighlightParsed(c.in, test, c.limit);
    std::optional<Highlighted> fast = internal::HighlightSerialised(c.in, test, c.limit);
    EXPECT_EQ(fast.has_value(), c.fast) << c.in;
    if (fast) {
      EXPECT_EQ(fast->HTML, parsed.HTML) << c.in;
      EXPECT_EQ(fast->Count, parsed.Count) << c.in;
    }
    Highlighted h = HighlightHTML(c.in, test, c.limit);
    EXPECT_EQ(h.HTML, parsed.HTML) << c.in;
    EXPECT_EQ(h.Count, parsed.Count) << c.in;
  }
}

// Every page of the example library, rendered as the read page gets it, takes the scanner
// and comes out as parsing makes it.
TEST(HighlightSerialised, ExampleLibrary) {
  // When TESSARY_SOURCE_DIR is unset, the library is looked for below the current directory.
  const char* src = std::getenv("TESSARY_SOURCE_DIR");
  auto lib = Library::Open(std::string(src != nullptr ? src : ".") + "/examples/docs");
  ASSERT_TRUE(lib) << lib.error().Message();
  std::vector<std::string> pages;
  // Every document is read and rendered as the read page gets it; the first failure stops the
  // walk, and the assertion after it reports that failure.
  auto walked = lib->Walk([&](const Entry& e) -> Result<void> {
    auto raw = lib->Read(e.Product, e.Version, e.Slug);
    if (!raw) return core::Fail(raw.error());
    auto html = Parse(raw->Entry, raw->Data).HTML();
    if (!html) return core::Fail(html.error());
    pages.push_back(std::move(*html));
    return {};
  });
  ASSERT_TRUE(walked) << walked.error().Message();
  // At least five pages are required, so that an empty or misplaced example library fails the test
  // instead of passing it with nothing to compare.
  ASSERT_GE(pages.size(), 5u);

  // The fourth test accepts every third call. Resetting the counter before each implementation
  // means both must call the test on the same words in the same order to mark the same ones. The
  // limit of 3 checks that both stop at the same place.
  int calls = 0;
  std::vector<std::pair<WordTest, int>> tests{
      {[](std::string_view) { return true; }, 500},
      {[](std::string_view) { return true; }, 3},
      {words({"the", "server", "install", "config", "a"}), 500},
      {[&](std::string_view) { return ++calls % 3 == 0; }, 500},  // depends on the call order
  };
  int marked = 0;
  for (const std::string& page : pages) {
    for (const auto& [test, limit] : tests) {
      calls = 0;
      Highlighted parsed = internal::HighlightParsed(page, test, limit);
      calls = 0;
      std::optional<Highlighted> fast = internal::HighlightSerialised(page, test, limit);
      // Every rendered page comes from the serialiser, so the scanner must take all of them;
      // declining one here is a failure.
      ASSERT_TRUE(fast.has_value()) << page;
      EXPECT_EQ(fast->HTML, parsed.HTML) << page;
      EXPECT_EQ(fast->Count, parsed.Count) << page;
      marked += fast->Count;
    }
  }
  // The total across all pages and tests must be above zero, or the comparisons above could pass
  // on pages with nothing marked.
  EXPECT_GT(marked, 0);
}

}  // namespace
}  // namespace tessary::docs
