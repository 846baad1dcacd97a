// The Markdown engine: CommonMark with the GitHub extensions tables, strikethrough, autolinks for
// bare URLs and task list items, and nothing else. Raw HTML is never passed through and links
// with dangerous schemes lose their target (cmark's safe default). Thread-safe.
#pragma once

#include <cmark-gfm.h>

#include <string_view>
#include <vector>

namespace tessary::docs {

// One parsed Markdown document; owns the parser (whose extension list rendering needs) and the
// syntax tree. The text given to the constructor must outlive the tree (IsAutolink reads it).
class MarkdownTree {
 public:
  explicit MarkdownTree(std::string_view markdown);
  MarkdownTree(const MarkdownTree&) = delete;
  MarkdownTree& operator=(const MarkdownTree&) = delete;
  ~MarkdownTree();

  // The document node, or nullptr when parsing failed.
  cmark_node* Root() const { return root_; }
  // The extensions attached to the parser, for rendering.
  cmark_llist* Extensions() const;

  // Whether a link node of this tree is an automatic link (an angle-bracket link such as
  // <https://x.y> or a bare URL or e-mail address) rather than one written with a label, such as
  // [https://x.y](https://x.y) whose label happens to equal its address.
  bool IsAutolink(cmark_node* link) const;

 private:
  // The text of source line `line` (1-based), without its line end; "" past the end.
  std::string_view sourceLine(int line) const;

  std::string_view source_;
  mutable std::vector<size_t> lineStarts_;  // built on first use
  cmark_parser* parser_ = nullptr;
  cmark_node* root_ = nullptr;
};

// The options the engine parses and renders with.
inline constexpr int kMarkdownOptions = CMARK_OPT_DEFAULT;

// The name of a node's type as the extensions register it ("table", "table_row", "table_cell",
// "strikethrough"...); "" for the core types.
std::string_view MarkdownExtensionType(cmark_node* node);

}  // namespace tessary::docs
