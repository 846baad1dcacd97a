// The Markdown engine: CommonMark with the GitHub extensions tables, strikethrough, autolinks for
// bare URLs and task list items, and nothing else. Raw HTML is never passed through and links
// with dangerous schemes lose their target (cmark's safe default). Thread-safe.
#pragma once

#include <cmark-gfm.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessary::docs {

// The most containers (block quotes and list items) a line may reach. The parser's time per
// line grows with the depth of the open containers, so deeper ones are not opened.
inline constexpr size_t kMaxMarkdownNesting = 64;

// `markdown` with the container markers that would take a line deeper than kMaxMarkdownNesting
// made literal (a backslash before them: the rest of the line is text); nullopt when no line
// goes that deep. A line's depth is estimated from above, as its markers plus half its columns
// of indentation.
std::optional<std::string> LimitMarkdownNesting(std::string_view markdown);

// One parsed Markdown document (its nesting bounded by LimitMarkdownNesting); owns the parser
// (whose extension list rendering needs) and the syntax tree. The text given to the constructor
// must outlive the tree (IsAutolink reads it).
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

  std::string bounded_;  // the text parsed, when the nesting bound changed it
  std::string_view source_;
  mutable std::vector<size_t> lineStarts_;  // built on first use
  cmark_parser* parser_ = nullptr;
  cmark_node* root_ = nullptr;
};

// Walks a subtree of a parsed document (enter and exit events, as cmark_iter_next gives them);
// frees the iterator when it goes out of scope.
//
//   for (MarkdownIter it(root); it.Next() != CMARK_EVENT_DONE;) { cmark_node* n = it.Node(); }
class MarkdownIter {
 public:
  explicit MarkdownIter(cmark_node* root) : it_(cmark_iter_new(root)) {}
  MarkdownIter(const MarkdownIter&) = delete;
  MarkdownIter& operator=(const MarkdownIter&) = delete;
  ~MarkdownIter() { cmark_iter_free(it_); }

  cmark_event_type Next() { return cmark_iter_next(it_); }
  cmark_node* Node() const { return cmark_iter_get_node(it_); }
  // Continues the walk from `node`'s exit event: its children are skipped.
  void SkipChildren(cmark_node* node) { cmark_iter_reset(it_, node, CMARK_EVENT_EXIT); }

 private:
  cmark_iter* it_;
};

// The options the engine parses and renders with.
inline constexpr int kMarkdownOptions = CMARK_OPT_DEFAULT;

// The name of a node's type as the extensions register it ("table", "table_row", "table_cell",
// "strikethrough"...); "" for the core types.
std::string_view MarkdownExtensionType(cmark_node* node);

}  // namespace tessary::docs
