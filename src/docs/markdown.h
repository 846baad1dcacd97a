// The Markdown engine: CommonMark with the GitHub extensions tables, strikethrough, autolinks for
// bare URLs and task list items, and nothing else. Raw HTML is never passed through and links
// with dangerous schemes lose their target (cmark's safe default). Thread-safe.
#pragma once

#include <cmark-gfm.h>

#include <string_view>

namespace tessary::docs {

// One parsed Markdown document; owns the parser (whose extension list rendering needs) and the
// syntax tree.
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

 private:
  cmark_parser* parser_ = nullptr;
  cmark_node* root_ = nullptr;
};

// The options the engine parses and renders with.
inline constexpr int kMarkdownOptions = CMARK_OPT_DEFAULT;

// The name of a node's type as the extensions register it ("table", "table_row", "table_cell",
// "strikethrough"...); "" for the core types.
std::string_view MarkdownExtensionType(cmark_node* node);

// Whether a link node is an automatic link (an angle-bracket link or a bare URL) rather than one
// written with a label.
bool IsAutolink(cmark_node* link);

}  // namespace tessary::docs
