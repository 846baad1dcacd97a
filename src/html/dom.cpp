/*
 * Implements the tree: the factory functions fill only the fields each node kind uses, and the
 * child-editing methods keep every child's parent pointer in step with the vector that owns it.
 * Destruction, cloning, walking, comparison and dumping each use an explicit stack or flat list
 * instead of recursion. Walk drives FindElement, FindElements and TextContent, while Clone and
 * SameTree build on the local helpers shallowCopy, normalisedChildren and sameNode. A node given
 * to InsertChild or AppendChild must have no parent, and every removal method clears the parent of
 * the nodes it returns.
 */
#include "html/dom.h"

#include <cassert>
#include <utility>

namespace tessary::html {

std::unique_ptr<Node> Node::NewDocument() {
  // The constructor is private, so std::make_unique cannot reach it; each factory calls new from
  // inside the class instead.
  return std::unique_ptr<Node>(new Node(NodeType::kDocument));
}

std::unique_ptr<Node> Node::NewFragment() {
  return std::unique_ptr<Node>(new Node(NodeType::kFragment));
}

std::unique_ptr<Node> Node::NewElement(std::string tag, Namespace ns,
                                       std::vector<Attribute> attrs) {
  std::unique_ptr<Node> n(new Node(NodeType::kElement));
  n->data_ = std::move(tag);
  n->ns_ = ns;
  n->attrs_ = std::move(attrs);
  return n;
}

std::unique_ptr<Node> Node::NewText(std::string text) {
  std::unique_ptr<Node> n(new Node(NodeType::kText));
  n->data_ = std::move(text);
  return n;
}

std::unique_ptr<Node> Node::NewComment(std::string text) {
  std::unique_ptr<Node> n(new Node(NodeType::kComment));
  n->data_ = std::move(text);
  return n;
}

std::unique_ptr<Node> Node::NewDoctype(std::string name, std::string public_id,
                                       std::string system_id) {
  std::unique_ptr<Node> n(new Node(NodeType::kDoctype));
  n->data_ = std::move(name);
  n->public_id_ = std::move(public_id);
  n->system_id_ = std::move(system_id);
  return n;
}

Node::~Node() {
  // Move every descendant into one flat list before it is destroyed, so that no destructor below
  // this one has children left and nothing recurses.
  std::vector<std::unique_ptr<Node>> pending = std::move(children_);
  while (!pending.empty()) {
    std::unique_ptr<Node> n = std::move(pending.back());
    pending.pop_back();
    for (auto& c : n->children_) pending.push_back(std::move(c));
    // Without the clear, n's own destructor would pick up the null entries left behind by the
    // moves and dereference them.
    n->children_.clear();
  }
}

namespace {

// Copies the kind, name or text, namespace, attributes and doctype identifiers, but no children
// and no parent.
std::unique_ptr<Node> shallowCopy(const Node& n) {
  switch (n.Type()) {
    case NodeType::kDocument:
      return Node::NewDocument();
    case NodeType::kFragment:
      return Node::NewFragment();
    case NodeType::kElement:
      return Node::NewElement(n.Data(), n.NS(), n.Attrs());
    case NodeType::kText:
      return Node::NewText(n.Data());
    case NodeType::kComment:
      return Node::NewComment(n.Data());
    case NodeType::kDoctype:
      return Node::NewDoctype(n.Data(), n.PublicID(), n.SystemID());
  }
  // Reached only for a value outside the enumerators; it yields an empty fragment.
  return Node::NewFragment();
}

}  // namespace

std::unique_ptr<Node> Node::Clone() const {
  std::unique_ptr<Node> root = shallowCopy(*this);
  // Each entry pairs a source node with its copy. Children are appended in order, so sibling order
  // holds even though subtrees are finished in stack order. Only nodes that have children are
  // pushed.
  std::vector<std::pair<const Node*, Node*>> stack{{this, root.get()}};
  while (!stack.empty()) {
    auto [src, dst] = stack.back();
    stack.pop_back();
    for (const auto& c : src->children_) {
      Node* copy = dst->AppendChild(shallowCopy(*c));
      if (!c->children_.empty()) stack.emplace_back(c.get(), copy);
    }
  }
  return root;
}

std::optional<std::string_view> Node::Attr(std::string_view name) const {
  for (const auto& a : attrs_) {
    // The view points into the stored attribute, so a later SetAttr, RemoveAttr or edit through
    // MutableAttrs can invalidate it.
    if (a.name == name) return std::string_view(a.value);
  }
  return std::nullopt;
}

void Node::SetAttr(std::string_view name, std::string value) {
  for (auto& a : attrs_) {
    if (a.name == name) {
      a.value = std::move(value);
      return;
    }
  }
  // When a name occurs more than once, only the first occurrence changes. A new name goes at the
  // end, which keeps document order.
  attrs_.push_back({std::string(name), std::move(value)});
}

size_t Node::RemoveAttr(std::string_view name) {
  return std::erase_if(attrs_, [&](const Attribute& a) { return a.name == name; });
}

size_t Node::IndexOf(const Node* child) const {
  for (size_t i = 0; i < children_.size(); ++i) {
    if (children_[i].get() == child) return i;
  }
  // With asserts disabled, a node that is not a child yields ChildCount().
  assert(false && "not a child");
  return children_.size();
}

Node* Node::AppendChild(std::unique_ptr<Node> child) {
  return InsertChild(children_.size(), std::move(child));
}

Node* Node::InsertChild(size_t index, std::unique_ptr<Node> child) {
  assert(child && child->parent_ == nullptr);
  child->parent_ = this;
  // The pointer is taken before the move, which leaves child null.
  Node* raw = child.get();
  // An index past the end appends: with 3 children, index 7 inserts at 3.
  if (index > children_.size()) index = children_.size();
  children_.insert(children_.begin() + static_cast<std::ptrdiff_t>(index), std::move(child));
  return raw;
}

std::unique_ptr<Node> Node::RemoveChild(size_t index) {
  // The index must be below ChildCount(); it is not checked here.
  std::unique_ptr<Node> n = std::move(children_[index]);
  children_.erase(children_.begin() + static_cast<std::ptrdiff_t>(index));
  n->parent_ = nullptr;
  return n;
}

std::unique_ptr<Node> Node::RemoveChild(const Node* child) { return RemoveChild(IndexOf(child)); }

// Example: children [A, B, C] with index 1 and nodes [X, Y] become [A, X, Y, C], and C moves from
// index 2 to 3. An empty vector just removes the child.
std::unique_ptr<Node> Node::ReplaceChild(size_t index, std::vector<std::unique_ptr<Node>> nodes) {
  std::unique_ptr<Node> old = std::move(children_[index]);
  old->parent_ = nullptr;
  for (auto& n : nodes) n->parent_ = this;
  // erase returns the position after the removed child, which is where the new nodes belong.
  auto pos = children_.erase(children_.begin() + static_cast<std::ptrdiff_t>(index));
  children_.insert(pos, std::make_move_iterator(nodes.begin()),
                   std::make_move_iterator(nodes.end()));
  return old;
}

std::vector<std::unique_ptr<Node>> Node::TakeChildren() {
  std::vector<std::unique_ptr<Node>> out = std::move(children_);
  children_.clear();
  for (auto& n : out) n->parent_ = nullptr;
  return out;
}

void Node::Walk(const std::function<bool(Node&)>& fn) {
  std::vector<Node*> stack{this};
  while (!stack.empty()) {
    Node* n = stack.back();
    stack.pop_back();
    // A false result leaves the children unpushed, so the subtree is skipped.
    if (!fn(*n)) continue;
    // Children are pushed last to first, so the first child is popped next, giving pre-order.
    for (size_t i = n->children_.size(); i-- > 0;) stack.push_back(n->children_[i].get());
  }
}

void Node::Walk(const std::function<bool(const Node&)>& fn) const {
  std::vector<const Node*> stack{this};
  while (!stack.empty()) {
    const Node* n = stack.back();
    stack.pop_back();
    if (!fn(*n)) continue;
    for (size_t i = n->children_.size(); i-- > 0;) stack.push_back(n->children_[i].get());
  }
}

Node* Node::FindElement(std::string_view tag) {
  Node* found = nullptr;
  Walk([&](Node& n) {
    // After a match, every node still on the stack is rejected at once, so no further subtree is
    // expanded.
    if (found) return false;
    if (n.IsElement(tag)) {
      found = &n;
      // The match's own subtree is not searched.
      return false;
    }
    return true;
  });
  return found;
}

std::vector<Node*> Node::FindElements(std::string_view tag) {
  std::vector<Node*> out;
  Walk([&](Node& n) {
    if (n.IsElement(tag)) out.push_back(&n);
    return true;
  });
  return out;
}

std::string Node::TextContent() const {
  std::string out;
  Walk([&](const Node& n) {
    // Comment text is not included; pre-order visiting joins the texts in reading order.
    if (n.IsText()) out += n.Data();
    return true;
  });
  return out;
}

namespace {

// Children with adjacent text nodes merged, as (node, merged text) pairs.
std::vector<std::pair<const Node*, std::string>> normalisedChildren(const Node& n) {
  std::vector<std::pair<const Node*, std::string>> out;
  for (const auto& c : n.Children()) {
    if (c->IsText()) {
      // Example: the children text "a", text "b", <i> become (a-node, "ab") and (i, "").
      if (!out.empty() && out.back().first->IsText()) {
        out.back().second += c->Data();
        continue;
      }
      out.emplace_back(c.get(), c->Data());
    } else {
      out.emplace_back(c.get(), std::string());
    }
  }
  return out;
}

// Text data is left out here because callers compare merged runs instead of single nodes.
bool sameNode(const Node& a, const Node& b) {
  return a.Type() == b.Type() && a.NS() == b.NS() && a.Attrs() == b.Attrs() &&
         a.PublicID() == b.PublicID() && a.SystemID() == b.SystemID() &&
         (a.IsText() || a.Data() == b.Data());
}

}  // namespace

bool SameTree(const Node& a, const Node& b) {
  if (!sameNode(a, b)) return false;
  // A text root has no children, so its own data settles the result.
  if (a.IsText()) return a.Data() == b.Data();
  std::vector<std::pair<const Node*, const Node*>> stack{{&a, &b}};
  while (!stack.empty()) {
    auto [x, y] = stack.back();
    stack.pop_back();
    auto cx = normalisedChildren(*x);
    auto cy = normalisedChildren(*y);
    // Counts are compared after merging, so "a"+"b" and "ab" match.
    if (cx.size() != cy.size()) return false;
    for (size_t i = 0; i < cx.size(); ++i) {
      if (!sameNode(*cx[i].first, *cy[i].first)) return false;
      if (cx[i].first->IsText()) {
        if (cx[i].second != cy[i].second) return false;
      } else {
        // Only non-text pairs can have children, so only they are pushed.
        stack.emplace_back(cx[i].first, cy[i].first);
      }
    }
  }
  return true;
}

std::string DebugTree(const Node& node) {
  std::string out;
  std::vector<std::pair<const Node*, size_t>> stack{{&node, 0}};
  while (!stack.empty()) {
    auto [n, depth] = stack.back();
    stack.pop_back();
    out += "|";
    // Depth 0 gives "| ", depth 1 gives "|   ": two spaces per level after one.
    out.append(depth * 2 + 1, ' ');
    switch (n->Type()) {
      case NodeType::kDocument:
        out += "#document";
        break;
      case NodeType::kFragment:
        out += "#fragment";
        break;
      case NodeType::kElement:
        out += "<";
        // HTML elements carry no prefix.
        if (n->NS() == Namespace::kSVG) out += "svg ";
        if (n->NS() == Namespace::kMathML) out += "math ";
        out += n->Data();
        for (const auto& a : n->Attrs()) out += " " + a.name + "=\"" + a.value + "\"";
        out += ">";
        break;
      case NodeType::kText:
        out += "\"" + n->Data() + "\"";
        break;
      case NodeType::kComment:
        out += "<!-- " + n->Data() + " -->";
        break;
      case NodeType::kDoctype:
        out += "<!DOCTYPE " + n->Data() + ">";
        break;
    }
    out += "\n";
    // Children are pushed in reverse so they print in document order.
    for (size_t i = n->ChildCount(); i-- > 0;) stack.emplace_back(n->Child(i), depth + 1);
  }
  return out;
}

}  // namespace tessary::html
