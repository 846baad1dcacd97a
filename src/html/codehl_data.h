// The highlighter's own definition files (output language, style, extra languages), compiled
// into the program from src/html/srchilite/. Internal to html/.
#pragma once

#include <string_view>
#include <vector>

namespace tessary::html::internal {

struct EmbeddedFile {
  std::string_view name;
  std::string_view content;
};

const std::vector<EmbeddedFile>& HighlighterFiles();

}  // namespace tessary::html::internal
