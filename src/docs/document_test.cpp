/*
 * Tests of Parse, Document::Extract, Text, HTML and ParseAndExtract. Each test builds a Document
 * through the local parse helper from a format, a slug and raw bytes, then compares fields or
 * extracted text with literal expectations. Extracted text is written in a marked form, where '|'
 * and '~' stand for kBlockEnd and kCellEnd, and is also checked through Text, which shows those
 * marks as line ends and spaces. Other tests feed broken, huge or deeply nested input, or parse on
 * several threads, and check that each call returns with bounded output and the same result. The
 * front matter helpers UnquoteValue and LimitMarkdownNesting are tested directly at the end.
 */
#include "docs/document.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "docs/frontmatter.h"
#include "docs/markdown.h"

namespace tessary::docs {
namespace {

// Product "p" and version "1.0" are fixed, so Key() of every page built here is "p/1.0/" followed
// by the slug; Size is the byte count of data.
Document parse(std::string format, std::string slug, std::string_view data) {
  Entry e;
  e.Product = "p";
  e.Version = "1.0";
  e.Slug = std::move(slug);
  e.Format = std::move(format);
  e.Size = static_cast<int64_t>(data.size());
  return Parse(e, data);
}

// A byte order mark and CRLF line ends come before and inside the front matter; both are consumed,
// and only the LF-ended heading line after the closing "---" stays in Body.
TEST(Parse, FrontMatter) {
  Document d = parse("markdown", "guide/intro",
                     "\xEF\xBB\xBF---\r\n"
                     "title: \"Say \\\"hi\\\"\\tthere \\u00e9\\x41\\101\"\r\n"
                     "source: 'it''s here'\r\n"
                     "fetched: 2026-01-02\r\n"
                     "---\r\n"
                     "# Heading\n");
  EXPECT_EQ(d.Title,
            "Say \"hi\"\tthere \xC3\xA9"
            "AA");
  // Inside a single-quoted value a doubled quote stands for one quote.
  EXPECT_EQ(d.Source, "it's here");
  EXPECT_EQ(d.Fetched, "2026-01-02");
  EXPECT_EQ(d.Body, "# Heading\n");
  EXPECT_EQ(d.Key(), "p/1.0/guide/intro");
}

TEST(Parse, FrontMatterCases) {
  struct Case {
    std::string data;
    std::string title, source, fetched, body;
  };
  // Every case runs as a "text" page with slug "intro", so a missing or empty title falls back to
  // "intro" and no heading in the body is ever taken as the title.
  for (const Case& c : std::vector<Case>{
           // An invalid escape: only the quotes go.
           {"---\ntitle: \"a\\qb\"\n---\nbody", "a\\qb", "", "", "body"},
           // No closing line: no front matter, the body keeps everything.
           {"---\ntitle: x\nbody", "intro", "", "", "---\ntitle: x\nbody"},
           // The closing line is the last line.
           {"---\ntitle: x\n---", "x", "", "", ""},
           {"---\r\ntitle: x\r\n---\r\r\nrest", "x", "", "", "rest"},
           // Last key wins, even when empty; keys are case-sensitive and trimmed; first ":".
           {"---\ntitle: a\nTitle: b\n source : s: t \ntitle:\n---\n", "intro", "s: t", "", ""},
           {"---\nno colon here\nfetched:  'a''''b' \n---\nx", "intro", "", "a''b", "x"},
           // Quotes that do not pair stay.
           {"---\ntitle: \"\nsource: 'x\"\n---\n", "\"", "'x\"", "", ""},
           {"---\ntitle: \"\"\n---\n", "intro", "", "", ""},
           // Not a front matter opening.
           {"--- \ntitle: x\n---\n", "intro", "", "", "--- \ntitle: x\n---\n"},
           {"\n---\ntitle: x\n---\n", "intro", "", "", "\n---\ntitle: x\n---\n"},
           // A bare quote inside a double-quoted value: decoding fails.
           {"---\ntitle: \"a\"b\"\n---\n", "a\"b", "", "", ""},
           {"---\ntitle: \"\\400\"\n---\n", "\\400", "", "", ""},
           {"---\ntitle: \"\\ud800\"\n---\n", "\\ud800", "", "", ""},
       }) {
    // The "text" format keeps the body as is, so each expected body shows exactly what the front
    // matter parser consumed.
    Document d = parse("text", "intro", c.data);
    EXPECT_EQ(d.Title, c.title) << c.data;
    EXPECT_EQ(d.Source, c.source) << c.data;
    EXPECT_EQ(d.Fetched, c.fetched) << c.data;
    EXPECT_EQ(d.Body, c.body) << c.data;
  }
}

TEST(Parse, TitleFallbacks) {
  struct Case {
    std::string format, slug, data, title;
  };
  // Markdown skips "# " lines inside fences, and takes neither "##" headings, "#NoSpace" nor
  // setext underlines as a title, so "a/b" falls back to "b". HTML ignores a <title> that is only
  // white space and uses the trimmed text of the first h1, inline tags included. Entities are
  // decoded.
  for (const Case& c : std::vector<Case>{
           {"markdown", "a/b", "```\n# In fence\n```\n~~~\n# also\n~~~\n# Real  Title \n",
            "Real  Title"},
           {"markdown", "a/b", "## Second\n#NoSpace\nUnderlined\n==========\n", "b"},
           {"markdown", "a/b", "  ### # Deep\n   #  ## Odd\n", "Odd"},
           {"markdown", "a/b", "```\n# x\n~~~\n# y\n", "y"},  // either fence kind toggles
           {"html", "x", "<html><head><title> </title></head><body><h1> The <b>H1</b> </h1>",
            "The H1"},
           {"html", "x", "<title>T &amp; T</title><h1>H</h1>", "T & T"},
           {"html", "x", "<p>no title</p>", "x"},
           {"text", "dir/notes", "# Not a title\n", "notes"},
           {"markdown", "x", "---\ntitle: Front\n---\n# Heading\n", "Front"},
       }) {
    EXPECT_EQ(parse(c.format, c.slug, c.data).Title, c.title) << c.data;
  }
}

// Extracted text written with '|' for the end of a block and '~' for the end of a table cell.
std::string marked(std::string s) {
  for (char& c : s) {
    if (c == '|') c = kBlockEnd;
    if (c == '~') c = kCellEnd;
  }
  return s;
}

// The title "Guide" comes from <title>. The head, the style and the script add no page text.
TEST(Extract, HTML) {
  Document d = parse("html", "p",
                     "<html><head><title>Guide</title><style>p{}</style></head><body>"
                     "<h1>guide</h1><p>Hello <b>world</b>&amp; more</p>"
                     "<script>var x;</script>"
                     "<h2>  Two\n  words </h2><ul><li>one</li><li>two</li></ul>"
                     "<table><tr><td>a</td><td>b</td></tr></table>x<br>y<span>z</span>"
                     "</body></html>");
  auto ex = d.Extract();
  // The h1 "guide" stays in the text. The h2 keeps its raw white space in the text but has its
  // words joined in the heading. Each li end adds '|', then the ul end adds one more. Table cells
  // are plain blocks in HTML, so td, td, tr and table give "a|b|||". br gives '\n', and the span
  // stays inline, so y and z join as "yz".
  EXPECT_EQ(ex.Text, marked("guide|Hello world& more|  Two\n  words |one|two||a|b|||x\nyz"));
  // "guide" is missing because it folds to the title; only the h2 remains.
  EXPECT_EQ(ex.Headings, "Two words");
  // Text turns every kBlockEnd into a line end, which is why runs of marks become empty lines.
  EXPECT_EQ(d.Text(), "guide\nHello world& more\n  Two\n  words \none\ntwo\n\na\nb\n\n\nx\nyz");
  // A block that starts inside the text of its parent ends that text.
  EXPECT_EQ(parse("html", "n",
                  "<li>Getting started<ul><li>getting help</li></ul></li>"
                  "<div>one <p>two</p>\n<p>three</p></div>")
                .Extract()
                .Text,
            marked("Getting started|getting help|||one~two|\nthree"));
  // The page's own control characters never pass for marks (the HTML parser replaces them).
  EXPECT_EQ(parse("markdown", "q",
                  "a\x1e\x1f"
                  "b\n")
                .Extract()
                .Text,
            "a  b");
}

// Both dt elements count as headings. The first keeps the words of its em and its a element, and
// its line break and indentation collapse to one space. The second equals the title under case
// folding and is dropped from the headings. Both stay in the text unchanged.
TEST(Extract, DefinitionTermsAreHeadings) {
  Document d = parse("html", "p",
                     "<title>Guide</title><p>Intro</p>"
                     "<dl><dt>re.sub(<em>pattern</em>,\n  repl)<a href=\"#x\">\u00b6</a></dt>"
                     "<dd><p>Return the string.</p></dd>"
                     "<dt>guide</dt><dd>Same as the title.</dd></dl>");
  auto ex = d.Extract();
  EXPECT_EQ(ex.Headings, "re.sub(pattern, repl)\u00b6");
  EXPECT_EQ(
      ex.Text,
      marked("Intro|re.sub(pattern,\n  repl)\u00b6|Return the string.|guide|Same as the title."));
}

// The title is "Title", from the first "# " line. The page covers inline code, links, an image,
// bare and bracketed autolinks, a table, a fenced code block, raw HTML, a task list, a blockquote
// with strikethrough and a thematic break.
TEST(Extract, Markdown) {
  Document d = parse("markdown", "p",
                     "# Title\n\n"
                     "Some *emph* and `code` with a [link](x.md) and ![image alt](i.png)\n"
                     "[notes.md](notes.md) [https://x.y](https://x.y)\n"
                     "next line https://example.com <https://a.b/c> done.\n\n"
                     "## Second **level**\n\n"
                     "| h1 | h2 |\n|----|----|\n| a | b |\n\n"
                     "```go\nfunc main() {}\n```\n\n"
                     "<div>raw html</div>\n\n"
                     "- [x] task\n- item\n\n"
                     "> quote ~~gone~~\n\n"
                     "---\n"
                     "# TITLE\n");
  auto ex = d.Extract();
  // The image leaves nothing, so a space remains before the line end. Both autolinks on the third
  // line vanish and leave their spaces. Each table cell ends with '~' and each row with '|'. The
  // HTML block and the thematic break are single block ends. In "task||item|||", each paragraph
  // and item ends, then the list.
  EXPECT_EQ(ex.Text, marked("Title|Some emph and code with a link and \nnotes.md https://x.y\n"
                            "next line   done.|Second level|h1~h2~|a~b~||func main() {}\n||"
                            "task||item|||quote gone|||TITLE"));
  EXPECT_EQ(d.Text(),
            "Title\n"
            "Some emph and code with a link and \n"
            "notes.md https://x.y\n"
            "next line   done.\n"
            "Second level\n"
            "h1 h2 \na b \n\n"
            "func main() {}\n\n"
            "\n"
            "task\n\nitem\n\n\n"
            "quote gone\n\n"
            "\n"
            "TITLE");
  // "# Title" and "# TITLE" both fold to the title and are dropped, leaving only the second-level
  // heading.
  EXPECT_EQ(ex.Headings, "Second level");
}

// Only automatic links (angle brackets, bare URLs and e-mail addresses) drop out of the text; a
// link written with a label keeps it even when the label spells the address, wherever it stands.
TEST(Extract, MarkdownAutolinksAndLabelsThatSpellTheirAddress) {
  struct {
    std::string markdown, text;
  } cases[] = {
      {"a [https://x.y](https://x.y) b", "a https://x.y b"},
      {"a <https://x.y> b https://x.y c www.x.y d a@b.co e <mailto:a@b.c>", "a  b  c  d  e"},
      {"a [https://q.r][r] [https://q.r] [https://q.r][]\n\n[r]: https://q.r\n[https://q.r]: "
       "https://q.r",
       "a https://q.r https://q.r https://q.r"},
      {"first line\nsecond <https://x.y> [https://x.y](https://x.y)",
       "first line\nsecond  https://x.y"},
      {"- > - \t x [w](w)  <https://w> [https://z.z](https://z.z)", "x w   https://z.z"},
      {"* \t[t](t) <https://t>", "t"},
      {"| <https://c> | [https://c](https://c) |\n|---|---|\n", "https://c"},
      {"[mailto:a@b.c](mailto:a@b.c) [a@b.c](mailto:a@b.c)", "mailto:a@b.c a@b.c"},
      {"\r\n\r\nx\r[https://x.y](https://x.y)\r\n", "x\nhttps://x.y"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse("markdown", "p", c.markdown).Extract().Text, c.text) << c.markdown;
  }
  // Inside a heading the labelled link keeps its label and the autolink is dropped. The space left
  // at the end is trimmed.
  Document h =
      parse("markdown", "p", "x\n\n## Go to [https://x.y](https://x.y) or <https://z.z>\n");
  EXPECT_EQ(h.Extract().Headings, "Go to https://x.y or");
}

// Pages parsed on several threads at once come out as each does alone: the parser library's
// table of extension characters is shared by every parser.
TEST(Extract, MarkdownAutolinksOnManyThreadsAtOnce) {
  // 200 list items, each with a bare URL, a www autolink and strikethrough text. The text must
  // lose the URLs.
  std::string page;
  for (int i = 0; i < 200; ++i) {
    page += "- item " + std::to_string(i) + ": https://example.com/releases/" + std::to_string(i) +
            " and www.example.org ~~gone~~ kept\n";
  }
  const std::string alone = parse("markdown", "p", page).Extract().Text;
  // Proves the single-threaded result already drops the autolinks, so matching it below means
  // every thread dropped them too.
  ASSERT_EQ(alone.find("releases"), std::string::npos);
  std::atomic<int> differ{0};
  std::vector<std::thread> threads;
  // Four threads run 25 parses each, 100 in all, and each result must equal the single-threaded
  // one.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 25; ++i) {
        if (parse("markdown", "p", page).Extract().Text != alone) ++differ;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(differ.load(), 0);
}

// A two-line setext heading: the soft break becomes a space in the heading and a line end in the
// text. The image alt text is left out of both. The header-only table gives "a~b", because
// trimText removes the marks at the end.
TEST(Extract, MarkdownHeadingTextAndTableRow) {
  Document d = parse("markdown", "p",
                     "Setext *heading*\nsecond line ![img](x)\n===\n\n| a | b |\n|---|---|\n");
  auto ex = d.Extract();
  EXPECT_EQ(ex.Headings, "Setext heading second line");
  EXPECT_EQ(ex.Text, marked("Setext heading\nsecond line |a~b"));
  EXPECT_EQ(d.Text(), "Setext heading\nsecond line \na b");
  // A setext heading is never taken as the Markdown title, so the title falls back to the slug
  // "p".
  EXPECT_EQ(d.Title, "p");
}

// For "text" the body passes through untouched, markup and surrounding white space included, and
// the title is the slug's last segment.
TEST(Extract, TextAndUnknownFormats) {
  Document d = parse("text", "dir/readme", "  plain <b>text</b>\n");
  auto ex = d.Extract();
  EXPECT_EQ(ex.Text, "  plain <b>text</b>\n");
  EXPECT_EQ(ex.Headings, "");
  EXPECT_EQ(d.Title, "readme");
}

// FoldCase is simple folding: "STRASSE über" stays because ß does not fold to "ss". The h2 and h3
// match the title and go. " Ünter " is kept with its spaces trimmed by joinWords.
TEST(Extract, DropsHeadingsEqualToTitleUnderCaseFolding) {
  Document d = parse("html", "p",
                     "<title>Straße Über</title><h1>STRASSE über</h1><h2>straße über</h2>"
                     "<h2> Ünter </h2><h3>Straße Über</h3>");
  // Simple case folding keeps ß distinct from "ss".
  EXPECT_EQ(d.Extract().Headings, "STRASSE über\nÜnter");
}

// Broken input of every kind parses and extracts without crashing.
// The single parse the indexer uses gives what Parse followed by Extract gives.
TEST(ParseAndExtract, SameAsParseThenExtract) {
  struct Case {
    std::string format, slug, data;
  };
  const std::vector<Case> cases = {
      {"html", "a/page",
       "<html><head><title> The Title </title></head><body><h1>the title</h1><h2>Usage</h2>"
       "<p>Some <b>text</b></p><table><tr><td>a</td><td>b</td></tr></table></body></html>"},
      {"html", "no-title", "<body><h1>Heading One</h1><p>para<div>block</div></p></body>"},
      {"html", "dir/bare", "just text, no markup"},
      {"html", "fm", "---\ntitle: From Front Matter\n---\n<title>Ignored</title><h2>Two</h2>"},
      {"html", "empty", ""},
      {"markdown", "md/guide", "# Guide\n\n## Install\n\ntext `code`\n\n| a | b |\n|---|---|\n"},
      {"markdown", "md/untitled", "plain paragraph\n"},
      {"text", "notes", "\xEF\xBB\xBFplain\ntext"},
  };
  // Parse followed by Extract is the reference. The single-pass result must match it in title,
  // body, key, text and headings.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.slug);
    Entry e;
    e.Product = "p";
    e.Version = "1.0";
    e.Slug = c.slug;
    e.Format = c.format;
    Document want = Parse(e, c.data);
    Document::Extracted wantText = want.Extract();
    ParsedPage got = ParseAndExtract(e, c.data);
    EXPECT_EQ(got.Doc.Title, want.Title);
    EXPECT_EQ(got.Doc.Body, want.Body);
    EXPECT_EQ(got.Doc.Key(), want.Key());
    EXPECT_EQ(got.Text.Text, wantText.Text);
    EXPECT_EQ(got.Text.Headings, wantText.Headings);
  }
}

TEST(Parse, BadInput) {
  // 10000 unclosed div/b pairs give 20000 open elements.
  std::string nested;
  for (int i = 0; i < 10000; ++i) nested += "<div><b>";
  std::string quotes(200000, '>');
  std::string big;
  while (big.size() < 20u << 20) big += "<p>Some text &amp; more</p>\n# md heading\n";
  // Each input is built to break the parsers: embedded NULs (length given explicitly as 12),
  // invalid UTF-8 and byte order marks, unclosed elements, an unterminated quoted title, foreign
  // SVG/MathML content and CDATA.
  const std::vector<std::string> inputs = {
      std::string("a\0b<p>c\0</p>", 12),
      "\xff\xfe<title>\xc3\x28</title>\xed\xa0\x80",
      "<table><tr><td><p><li><h1>unclosed",
      "---\ntitle: \"never closed",
      "<svg><title>svg</title><script>x</script></svg><math><mi>m</mi></math>",
      "<![CDATA[x]]><template><h2>t</h2></template>",
      nested,
      quotes,
      big,
  };
  for (const std::string& in : inputs) {
    for (const char* format : {"html", "markdown", "text"}) {
      // Every input runs through all three formats. ex is not checked; extraction only has to
      // return.
      Document d = parse(format, "s", in);
      auto ex = d.Extract();
      // The slug "s" guarantees a non-empty title whatever the page gives.
      EXPECT_FALSE(d.Title.empty());
    }
  }
}

std::string repeat(std::string_view s, size_t n) {
  std::string out;
  // Reserves the final size once, so building the 100000-copy inputs below does not reallocate
  // repeatedly.
  out.reserve(s.size() * n);
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

// Pages nested deep enough that a parser or walk whose time grows with the square of the depth
// takes minutes: each must parse, extract and render, with output in proportion to the page.
TEST(Hostile, DeepNestingParsesExtractsAndRenders) {
  // Output must stay proportional to input: text plus headings at most twice the body, and HTML at
  // most ten times.
  struct Case {
    std::string name;
    std::string format;
    std::string body;
  } cases[] = {
      {"divs", "html", repeat("<div>", 100000) + "x" + repeat("</div>", 100000)},
      {"inline", "html", repeat("<b><i>", 50000) + "x"},
      {"lists", "html", repeat("<ul><li>", 50000) + "x"},
      {"headings in headings", "html", repeat("<h1><div>", 50000) + "x"},
      {"blockquotes", "markdown", repeat(">", 100000) + " x\n"},
      {"bullet lists", "markdown", repeat("- ", 100000) + "x\n"},
      {"ordered lists", "markdown", repeat("1. ", 50000) + "x\n"},
      {"mixed containers", "markdown", repeat("> - ", 50000) + "x\n"},
      // Every lazy line is checked against all open containers.
      {"lazy lines", "markdown", repeat(">", 20000) + " x\n" + repeat("y\n", 20000)},
      {"indented lists", "markdown",
       [] {
         std::string s;
         // Line i is indented 2*i spaces, up to 2998 on the last of the 1500 items, and 20000 lazy
         // lines follow.
         for (size_t i = 0; i < 1500; ++i) s += std::string(2 * i, ' ') + "- x\n";
         return s + repeat("y\n", 20000);
       }()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Document d = parse(c.format, "deep", c.body);
    auto ex = d.Extract();
    EXPECT_NE(ex.Text.find('x'), std::string::npos);
    EXPECT_LE(ex.Text.size() + ex.Headings.size(), 2 * c.body.size());
    auto html = d.HTML();
    ASSERT_TRUE(html.has_value());
    EXPECT_NE(html->find('x'), std::string::npos);
    EXPECT_LE(html->size(), 10 * c.body.size());
  }
}

// The h3 opens while the h2 is still open, so it is not an outermost heading. Its words join the
// h2's heading line instead of forming their own.
TEST(Extract, AHeadingInsideAHeadingAddsNoLine) {
  Document d = parse("html", "p", "<h2>Outer <div><h3>Inner</h3></div></h2><h2>Next</h2>");
  EXPECT_EQ(d.Extract().Headings, "Outer Inner\nNext");
}

TEST(LimitMarkdownNesting, BoundsDeepLinesOnly) {
  // Ordinary Markdown, deep-ish nesting and marker-like text included, is left alone.
  const std::string ordinary =
      "# Title\n\n> quote\n> > nested\n\n- a\n  - b\n    1. c\n       > d\n\n"
      "```\n$ cmd > out\n  - yaml: item\n```\n" +
      repeat("> ", kMaxMarkdownNesting) + "deepest allowed\n" + std::string(60, ' ') + "- x\n";
  // No value means the text needs no change.
  EXPECT_FALSE(LimitMarkdownNesting(ordinary).has_value());

  const std::string quotes = repeat(">", kMaxMarkdownNesting + 3) + " x";
  // The first kMaxMarkdownNesting markers are kept and the next one is escaped, which turns the
  // rest into literal text: with three extra markers the line ends in "\>>> x".
  EXPECT_EQ(LimitMarkdownNesting(quotes), repeat(">", kMaxMarkdownNesting) + "\\>>> x");
  // Past the limit, an ordered-list marker is escaped as "1\.", and the following line is copied
  // unchanged.
  EXPECT_EQ(LimitMarkdownNesting(repeat("1. ", kMaxMarkdownNesting + 1) + "x\nnext\n"),
            repeat("1. ", kMaxMarkdownNesting) + "1\\. x\nnext\n");
  // A bullet indented by 2 * kMaxMarkdownNesting spaces has its marker escaped, and its
  // indentation kept.
  EXPECT_EQ(LimitMarkdownNesting(std::string(2 * kMaxMarkdownNesting, ' ') + "- x"),
            std::string(2 * kMaxMarkdownNesting, ' ') + "\\- x");
}

TEST(UnquoteValue, Forms) {
  // Every single-letter C escape is decoded, and so are the escaped backslash and quote.
  EXPECT_EQ(UnquoteValue("\"\\a\\b\\f\\n\\r\\t\\v\\\\\\\"\""), "\a\b\f\n\r\t\v\\\"");
  // \U takes eight hex digits and gives the four-byte UTF-8 form.
  EXPECT_EQ(UnquoteValue("\"\\U0001F600\""), "\xF0\x9F\x98\x80");
  // \' is not an escape inside double quotes, so its backslash stays, as with the invalid escape
  // in the front matter cases.
  EXPECT_EQ(UnquoteValue("\"\\'\""), "\\'");
  EXPECT_EQ(UnquoteValue("'a'"), "a");
  EXPECT_EQ(UnquoteValue("''"), "");
  // A lone quote does not pair with another, so it is returned as written.
  EXPECT_EQ(UnquoteValue("'"), "'");
  EXPECT_EQ(UnquoteValue("plain"), "plain");
}

}  // namespace
}  // namespace tessary::docs
