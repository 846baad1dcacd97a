// A small mutable HTML tree.
//
// The parser (html/parse.h) builds it, the serialiser (html/render.h) writes it, the sanitiser
// (html/sanitize.h) and the page renderer change it in place. A Node owns its children; removing
// a child hands its ownership back to the caller. Tag and attribute names of HTML elements are
// lower case, as the parser gives them; SVG and MathML names keep their adjusted case
// ("foreignObject", "viewBox").
//
// Nodes are plain values with no locking: one tree belongs to one thread at a time. Destroying,
// copying and walking never recurse, so trees of any depth are safe.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessary::html {

enum class NodeType {
  kDocument,  // a whole document: its children are the doctype, comments and the html element
  kFragment,  // a parsed fragment: its children are the parsed nodes, in order
  kElement,
  kText,
  kComment,
  kDoctype,
};

enum class Namespace { kHTML, kSVG, kMathML };

struct Attribute {
  // The qualified name as written on output: "href", "xlink:href", "xml:lang", "xmlns:xlink".
  std::string name;
  std::string value;  // decoded (character references already resolved)

  bool operator==(const Attribute&) const = default;
};

class Node {
 public:
  // Constructors for each kind of node.
  static std::unique_ptr<Node> NewDocument();
  static std::unique_ptr<Node> NewFragment();
  static std::unique_ptr<Node> NewElement(std::string tag, Namespace ns = Namespace::kHTML,
                                          std::vector<Attribute> attrs = {});
  static std::unique_ptr<Node> NewText(std::string text);
  static std::unique_ptr<Node> NewComment(std::string text);
  static std::unique_ptr<Node> NewDoctype(std::string name, std::string public_id = "",
                                          std::string system_id = "");

  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;
  ~Node();  // iterative: no recursion however deep the tree

  // A deep copy of this node and its subtree, without a parent.
  std::unique_ptr<Node> Clone() const;

  NodeType Type() const { return type_; }
  bool IsElement() const { return type_ == NodeType::kElement; }
  bool IsText() const { return type_ == NodeType::kText; }
  // True for an HTML element named `tag` (lower case).
  bool IsElement(std::string_view tag) const {
    return type_ == NodeType::kElement && ns_ == Namespace::kHTML && data_ == tag;
  }

  // Element: the tag name. Text and comment: the text. Doctype: the name.
  const std::string& Data() const { return data_; }
  std::string& MutableData() { return data_; }
  const std::string& Tag() const { return data_; }
  Namespace NS() const { return ns_; }

  // Doctype identifiers ("" when absent).
  const std::string& PublicID() const { return public_id_; }
  const std::string& SystemID() const { return system_id_; }

  // ---- Attributes (elements), in document order ----
  const std::vector<Attribute>& Attrs() const { return attrs_; }
  std::vector<Attribute>& MutableAttrs() { return attrs_; }
  // The value of the first attribute named `name`, or nullopt.
  std::optional<std::string_view> Attr(std::string_view name) const;
  bool HasAttr(std::string_view name) const { return Attr(name).has_value(); }
  // Sets the first attribute named `name` (appending it when absent).
  void SetAttr(std::string_view name, std::string value);
  // Removes every attribute named `name`; returns how many were removed.
  size_t RemoveAttr(std::string_view name);

  // ---- Tree ----
  Node* Parent() const { return parent_; }
  const std::vector<std::unique_ptr<Node>>& Children() const { return children_; }
  size_t ChildCount() const { return children_.size(); }
  Node* Child(size_t i) const { return children_[i].get(); }
  // The index of `child` among this node's children (it must be one).
  size_t IndexOf(const Node* child) const;

  // Appends `child` (which must have no parent) and returns it.
  Node* AppendChild(std::unique_ptr<Node> child);
  // Inserts `child` at position `index` (0 .. ChildCount()) and returns it.
  Node* InsertChild(size_t index, std::unique_ptr<Node> child);
  // Removes the child at `index` and returns it, without parent.
  std::unique_ptr<Node> RemoveChild(size_t index);
  // Removes `child` (which must be a child of this node) and returns it.
  std::unique_ptr<Node> RemoveChild(const Node* child);
  // Replaces the child at `index` by `nodes` (in order); returns the replaced node. The nodes
  // that followed it now start at index + nodes.size().
  std::unique_ptr<Node> ReplaceChild(size_t index, std::vector<std::unique_ptr<Node>> nodes);
  // Removes all children and returns them, in order, without parent.
  std::vector<std::unique_ptr<Node>> TakeChildren();

  // Calls `fn` for this node and every node below it, in document order (pre-order). Returning
  // false from `fn` skips that node's subtree. The tree must not be changed during the walk
  // except for the attributes and data of the node being visited.
  void Walk(const std::function<bool(Node&)>& fn);
  void Walk(const std::function<bool(const Node&)>& fn) const;

  // The first element (depth first, document order, this node included) that is an HTML element
  // named `tag`, or nullptr.
  Node* FindElement(std::string_view tag);
  // Every HTML element named `tag` below and including this node, in document order.
  std::vector<Node*> FindElements(std::string_view tag);

  // The concatenated text of all text nodes below this node.
  std::string TextContent() const;

 private:
  explicit Node(NodeType type) : type_(type) {}

  NodeType type_;
  Namespace ns_ = Namespace::kHTML;
  std::string data_;
  std::string public_id_;
  std::string system_id_;
  std::vector<Attribute> attrs_;
  Node* parent_ = nullptr;
  std::vector<std::unique_ptr<Node>> children_;
};

// Two trees are equal when they have the same shape, node types, names, namespaces, attributes
// (in order) and texts; adjacent text nodes are compared as one. For tests and checks.
bool SameTree(const Node& a, const Node& b);

// A readable one-line-per-node dump of a tree ("| <p class=\"x\">", "|   \"text\""), for tests
// and diagnostics.
std::string DebugTree(const Node& node);

}  // namespace tessary::html
