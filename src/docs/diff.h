// Comparing two versions of a page: its text blocks (headings, paragraphs, list items, table
// rows, code blocks, as text extraction splits them) aligned between the versions, with added,
// removed and changed blocks, and inside a changed block the words that changed.
//
//   BlockDiff d = DiffBlocks(TextBlocks(oldText, "markdown"), TextBlocks(newText, "markdown"));
//   for (const DiffRow& row : d.Rows) ...   // kSame, kAdded, kRemoved, kChanged
//
// The alignment is a shortest edit script (dtl's O(NP) algorithm) over whole blocks. Large pages
// are first cut at their common start and end and at blocks that occur once in each version, and
// the work is bounded (DiffLimits): a stretch that would cost more is shown as removed and added
// without aligning it, and the result says so (Bounded). Pure functions; safe on any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tessary::docs {

// The blocks of a page's extracted text (Document::Extract): for "markdown" and "html" pages the
// text between block-end marks, table cells joined with " | "; for other formats each line.
// Blocks are trimmed; empty ones are left out.
std::vector<std::string> TextBlocks(std::string_view text, std::string_view format);

enum class Change { kSame, kAdded, kRemoved, kChanged };

// A piece of a changed block: a word with the white space after it.
struct WordPiece {
  Change Kind = Change::kSame;  // kSame, kAdded or kRemoved
  std::string Text;
};

struct DiffRow {
  Change Kind = Change::kSame;
  std::string Old;  // the block in the version compared from; "" for an added block
  std::string New;  // in the version compared to; "" for a removed block
  // kChanged: the words of both, in reading order, removed ones before the added ones that
  // replace them; empty when the block was too large to compare word by word.
  std::vector<WordPiece> Words;
};

struct DiffLimits {
  // The estimated work (block or word comparisons) one comparison may spend on aligning.
  uint64_t Budget = 40'000'000;
  // Changed blocks with more words than this are not compared word by word.
  size_t MaxWords = 5000;
  // How far ahead an added block is looked for that continues a removed one.
  size_t PairWindow = 8;
};

struct BlockDiff {
  std::vector<DiffRow> Rows;
  // The work bound was hit: some stretch is shown as removed and added without alignment.
  bool Bounded = false;

  // The rows that are not kSame.
  int64_t Changed() const;
};

BlockDiff DiffBlocks(const std::vector<std::string>& from, const std::vector<std::string>& to,
                     const DiffLimits& limits = {});

}  // namespace tessary::docs
