// The marks of block ends in the plain text of a page: what the page reader writes
// (docs::Document::Extract) and the search index reads (a phrase never matches across two
// blocks). They are control characters that cannot stay in a page's own text.
//
//   text.push_back(core::kBlockEnd);          // after a paragraph, heading, list item, ...
//   std::string shown = core::VisibleText(text);
#pragma once

#include <string>

namespace tessary::core {

// The line end after a block.
inline constexpr char kBlockEnd = '\x1e';
// The space after a table cell.
inline constexpr char kCellEnd = '\x1f';

// The text with every kBlockEnd turned into "\n" and every kCellEnd into " " (same length).
inline std::string VisibleText(std::string text) {
  for (char& c : text) {
    if (c == kBlockEnd) c = '\n';
    if (c == kCellEnd) c = ' ';
  }
  return text;
}

}  // namespace tessary::core
