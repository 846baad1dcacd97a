/*
 * Tests DiffBlocks and TextBlocks by rendering rows and word pieces as short strings. They cover
 * small fixture pairs, word marks inside changed blocks, blocks from a parsed markdown page, and
 * the work bound on huge inputs.
 */
#include "docs/diff.h"

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "docs/document.h"

namespace tessary::docs {
namespace {

using Blocks = std::vector<std::string>;

// The rows as "=text", "+text", "-text" and "~old>new".
std::vector<std::string> Show(const BlockDiff& d) {
  // Same rows print the new text, so a white-space-only difference shows the new form.
  std::vector<std::string> out;
  for (const DiffRow& r : d.Rows) {
    switch (r.Kind) {
      case Change::kSame:
        out.push_back("=" + r.New);
        break;
      case Change::kAdded:
        out.push_back("+" + r.New);
        break;
      case Change::kRemoved:
        out.push_back("-" + r.Old);
        break;
      case Change::kChanged:
        out.push_back("~" + r.Old + ">" + r.New);
        break;
    }
  }
  return out;
}

// The words of a changed row as "[-old]", "[+new]" and plain text.
std::string Words(const DiffRow& r) {
  std::string out;
  for (const WordPiece& w : r.Words) {
    // Pieces keep their trailing white space, so the marks enclose it, as in "[+new ]".
    out += w.Kind == Change::kAdded     ? "[+" + w.Text + "]"
           : w.Kind == Change::kRemoved ? "[-" + w.Text + "]"
                                        : w.Text;
  }
  return out;
}

TEST(BlockDiff, AlignsFixturePairs) {
  struct Case {
    const char* name;
    Blocks from, to;
    std::vector<std::string> want;
  };
  // There is no move detection: a moved block is removed at its old place and added at its new
  // one.
  const Case cases[] = {
      {"insert", {"A", "B", "C"}, {"A", "X", "B", "C"}, {"=A", "+X", "=B", "=C"}},
      {"delete", {"A", "B", "C"}, {"A", "C"}, {"=A", "-B", "=C"}},
      {"move", {"A", "B", "C", "D"}, {"B", "C", "D", "A"}, {"-A", "=B", "=C", "=D", "+A"}},
      {"change inside a block",
       {"Intro", "Install the server with apt and start it", "End"},
       {"Intro", "Install the server with dnf and start it", "End"},
       {"=Intro",
        "~Install the server with apt and start it>Install the server with dnf and start it",
        "=End"}},
      {"unrelated replacement",
       {"A", "one two three", "C"},
       {"A", "four five six", "C"},
       {"=A", "-one two three", "+four five six", "=C"}},
      {"insert before a changed block",
       {"Head", "the quick brown fox jumps"},
       {"Head", "New note", "the quick red fox jumps"},
       {"=Head", "+New note", "~the quick brown fox jumps>the quick red fox jumps"}},
      {"white space only is no change", {"a  b\nc"}, {"a b c"}, {"=a b c"}},
      {"all added", {}, {"A", "B"}, {"+A", "+B"}},
      {"all removed", {"A", "B"}, {}, {"-A", "-B"}},
      {"same", {"A", "B"}, {"A", "B"}, {"=A", "=B"}},
  };
  for (const Case& c : cases) {
    const BlockDiff d = DiffBlocks(c.from, c.to);
    EXPECT_EQ(Show(d), c.want) << c.name;
    EXPECT_FALSE(d.Bounded) << c.name;
  }
  EXPECT_EQ(DiffBlocks({"A", "B"}, {"A", "B"}).Changed(), 0);
  // A and B are kept, X is added and C removed, giving two rows that are not same.
  EXPECT_EQ(DiffBlocks({"A", "B", "C"}, {"A", "X", "B"}).Changed(), 2);
}

TEST(BlockDiff, MarksTheWordsThatChanged) {
  const BlockDiff d =
      DiffBlocks({"Run the installer as root now"}, {"Run the new installer as admin now"});
  ASSERT_EQ(d.Rows.size(), 1u);
  ASSERT_EQ(d.Rows[0].Kind, Change::kChanged);
  EXPECT_EQ(Words(d.Rows[0]), "Run the [+new ]installer as [-root ][+admin ]now");

  // A code block keeps its lines and indentation in the pieces.
  const BlockDiff code =
      DiffBlocks({"int main() {\n  return 0;\n}"}, {"int main() {\n  return 1;\n}"});
  ASSERT_EQ(code.Rows.size(), 1u);
  // The piece "0;\n" carries the newline and the next line's indentation stays in a kept piece, so
  // the code's layout survives.
  EXPECT_EQ(Words(code.Rows[0]), "int main() {\n  return [-0;\n][+1;\n]}");
}

TEST(BlockDiff, TextBlocksOfExtractedPages) {
  Entry e{.Product = "p", .Version = "1", .Slug = "s", .Format = "markdown"};
  const std::string md =
      "# Title\n\nA paragraph\nwith two lines.\n\n- one\n- two\n\n| a | b |\n|---|---|\n| 1 | 2 "
      "|\n\n"
      "```\ncode  line\n    indented\n```\n";
  const Document doc = Parse(e, md);
  const Blocks blocks = TextBlocks(doc.Extract().Text, "markdown");
  EXPECT_EQ(blocks, (Blocks{"Title", "A paragraph\nwith two lines.", "one", "two", "a | b", "1 | 2",
                            "code  line\n    indented"}));

  // A table row that changed one cell is a changed block with that cell marked.
  const BlockDiff d = DiffBlocks({"a | b", "1 | 2"}, {"a | b", "1 | 3"});
  EXPECT_EQ(Show(d), (std::vector<std::string>{"=a | b", "~1 | 2>1 | 3"}));

  // In "text" format each line is a block: the blank line is dropped, and the indented line keeps
  // its leading spaces.
  EXPECT_EQ(TextBlocks("line one\n\n  indented  \nlast", "text"),
            (Blocks{"line one", "  indented", "last"}));
}

TEST(BlockDiff, BoundsTheWorkOnHugeInputs) {
  // Two unrelated pages of 60,000 blocks each: no block in common, nothing to cut at. The bound
  // must show them as removed and added, quickly, and say so.
  Blocks from, to;
  for (int i = 0; i < 60000; ++i) {
    from.push_back("old" + std::to_string(i));
    to.push_back("new" + std::to_string(i));
  }
  // The exact script would cost 120000*60001, far above 2,000,000. No block is shared, so there is
  // no anchor. Every block is emitted plainly, and no old/new pair shares a word, so none become
  // changed.
  BlockDiff d = DiffBlocks(from, to, {.Budget = 2'000'000});
  EXPECT_TRUE(d.Bounded);
  EXPECT_EQ(d.Changed(), 120000);

  // A large page with a few scattered edits is aligned exactly through its unique blocks.
  Blocks edited = from;
  edited[10] = "inserted";
  edited.erase(edited.begin() + 30000);
  edited.push_back("tail");
  // Unique blocks become anchors, so the gaps between them are tiny and aligned exactly. old10 is
  // replaced by a block sharing no word, giving a removal and an addition. old30000 is removed and
  // "tail" is added: four rows.
  d = DiffBlocks(from, edited, {.Budget = 2'000'000});
  EXPECT_FALSE(d.Bounded);
  EXPECT_EQ(d.Changed(), 4) << "one replaced (removed and added), one removed, one added";
}

}  // namespace
}  // namespace tessary::docs
