// The HTML5 parser: builds a tree with the WHATWG parsing algorithm (gumbo).
//
// Malformed markup is never an error: it is repaired as a browser would repair it. The only
// failures are inputs the parser cannot take (larger than kMaxParseInput) or an internal failure
// of the parser. Safe to call from any number of threads at once.
//
// Parsing time and memory are linear in the input: markup that would nest elements deeper than
// kMaxNesting, or keep more than kMaxOpenFormatting formatting elements (b, i, font, ...) open at
// once, loses the start tags beyond those bounds (and their end tags); their content stays, one
// level up. Pages within the bounds are parsed exactly as written.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "html/dom.h"

struct GumboInternalOutput;
struct GumboInternalNode;

namespace tessary::html {

// Inputs above this size (bytes) are refused: the parser indexes its input with 32-bit offsets.
inline constexpr size_t kMaxParseInput = size_t{1} << 30;

// The deepest nesting of elements kept below the body.
inline constexpr size_t kMaxNesting = 512;
// The most formatting elements kept open at once (each one is reopened in every following
// block until it is closed).
inline constexpr size_t kMaxOpenFormatting = 8;

// Parses a whole document. The result is a kDocument node holding the doctype (when there is
// one), comments outside the root, and the html element with its head and body, which the
// parser always supplies.
core::Result<std::unique_ptr<Node>> ParseDocument(std::string_view html);

// Parses `html` as the content of a body element (the fragment parsing algorithm with a body
// context). The result is a kFragment node whose children are the parsed nodes, in order.
core::Result<std::unique_ptr<Node>> ParseFragment(std::string_view html);

// `html` without the start tags (and their matching end tags) that would take the tree past
// kMaxNesting or kMaxOpenFormatting; a raw text element (script, style, textarea, ...) beyond
// the bounds goes with its content. nullopt when nothing is beyond them, which is the case for
// every page written by hand or by a documentation tool. The nesting is estimated from the tags
// alone, from below: what the parser closes implicitly (p, li, td, ...) is counted as closed.
std::optional<std::string> LimitNesting(std::string_view html);

// A read-only view of one node of a ParseTree; valid while the tree lives.
class TreeNode {
 public:
  // kDocument, kElement, kText (text, white space and CDATA) or kComment.
  NodeType Type() const;
  bool IsElement() const { return Type() == NodeType::kElement; }
  bool IsText() const { return Type() == NodeType::kText; }
  // The lower-case name of an element the parser knows ("div", "h1", "svg", "title"), whatever
  // its namespace; "" for unknown elements and for other nodes.
  std::string_view Tag() const;
  Namespace NS() const;
  // The text of a text or comment node; "" for others.
  std::string_view Text() const;
  // The value of the element's attribute `name` (lower case), or nullopt when it has none or
  // this is not an element.
  std::optional<std::string_view> Attr(std::string_view name) const;

  size_t ChildCount() const;
  TreeNode Child(size_t i) const;

  // Appends the text of every text node at or below this one, in document order.
  void AppendText(std::string& out) const;

  // Calls `fn(node)` for this node and every node below it in document order, without
  // recursion; `fn` returns false to skip the node's children.
  template <class Fn>
  void Visit(Fn&& fn) const;

  bool operator==(const TreeNode&) const = default;

 private:
  friend class ParseTree;
  explicit TreeNode(const GumboInternalNode* node) : node_(node) {}
  const GumboInternalNode* node_;
};

// One parse as the parser made it, for reading: lighter than a Node tree (the parser's memory
// comes from an arena that goes as a whole). Move-only.
class ParseTree {
 public:
  // Parses `html` as a whole document, or, with `fragment`, as the content of a body element.
  // Inputs over kMaxParseInput give an empty tree.
  explicit ParseTree(std::string_view html, bool fragment = false);
  ~ParseTree();
  ParseTree(ParseTree&&) noexcept;
  ParseTree& operator=(ParseTree&&) noexcept;

  // Whether the parser produced a tree.
  bool Ok() const { return output_ != nullptr; }
  // The document node (for a fragment, a document whose html element holds the fragment's
  // nodes). Only when Ok().
  TreeNode Document() const;
  // The html element: the document's root, or the fragment's context. Only when Ok().
  TreeNode Root() const;

  // The tree as a Node tree: a kDocument node (with the doctype), or for a fragment a kFragment
  // node holding the fragment's nodes.
  std::unique_ptr<Node> ToNode() const;

 private:
  struct Arena;
  std::unique_ptr<Arena> arena_;
  GumboInternalOutput* output_ = nullptr;
  bool fragment_ = false;
};

template <class Fn>
void TreeNode::Visit(Fn&& fn) const {
  struct Frame {
    TreeNode node;
    size_t next;
    size_t count;
  };
  std::vector<Frame> stack;
  auto enter = [&](TreeNode n) {
    if (!fn(n)) return;
    if (size_t count = n.ChildCount(); count > 0) stack.push_back({n, 0, count});
  };
  enter(*this);
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.next >= f.count) {
      stack.pop_back();
      continue;
    }
    enter(f.node.Child(f.next++));
  }
}

}  // namespace tessary::html
