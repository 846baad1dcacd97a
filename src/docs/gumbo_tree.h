// A gumbo parse whose memory lives in an arena owned by the tree.
//
// gumbo frees its trees recursively, which overflows the stack on deeply nested markup (a
// hostile page of a million nested <div>s). Allocating from an arena and dropping the arena as a
// whole avoids that walk entirely.
#pragma once

#include <gumbo.h>

#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

namespace tessary::docs {

class GumboTree {
 public:
  // Parses `html` as a whole document, or, with `fragment`, as a fragment in a body context.
  explicit GumboTree(std::string_view html, bool fragment = false);
  GumboTree(const GumboTree&) = delete;
  GumboTree& operator=(const GumboTree&) = delete;

  // The document node, or nullptr when parsing failed.
  const GumboNode* Document() const { return output_ ? output_->document : nullptr; }
  // The root element (html), or nullptr.
  const GumboNode* Root() const { return output_ ? output_->root : nullptr; }

 private:
  static void* allocate(void* self, size_t size);
  static void deallocate(void*, void*) {}

  std::vector<std::unique_ptr<std::byte[]>> blocks_;
  std::byte* next_ = nullptr;
  size_t left_ = 0;
  GumboOutput* output_ = nullptr;
};

// Calls `fn(node)` for every node below `root` (root included) in document order, iteratively.
// `fn` returns false to skip the node's children.
template <class Fn>
void VisitGumbo(const GumboNode* root, Fn&& fn);

// Whether a node holds text (text, whitespace or CDATA).
inline bool IsGumboText(const GumboNode* n) {
  return n->type == GUMBO_NODE_TEXT || n->type == GUMBO_NODE_WHITESPACE ||
         n->type == GUMBO_NODE_CDATA;
}

inline bool IsGumboElement(const GumboNode* n) {
  return n->type == GUMBO_NODE_ELEMENT || n->type == GUMBO_NODE_TEMPLATE;
}

inline const GumboVector* GumboChildren(const GumboNode* n) {
  if (n->type == GUMBO_NODE_DOCUMENT) return &n->v.document.children;
  if (IsGumboElement(n)) return &n->v.element.children;
  return nullptr;
}

template <class Fn>
void VisitGumbo(const GumboNode* root, Fn&& fn) {
  struct Frame {
    const GumboVector* children;
    unsigned next;
  };
  if (root == nullptr) return;
  std::vector<Frame> stack;
  auto enter = [&](const GumboNode* n) {
    if (!fn(n)) return;
    if (const GumboVector* c = GumboChildren(n); c != nullptr && c->length > 0) {
      stack.push_back({c, 0});
    }
  };
  enter(root);
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.next >= f.children->length) {
      stack.pop_back();
      continue;
    }
    const auto* n = static_cast<const GumboNode*>(f.children->data[f.next++]);
    enter(n);
  }
}

// All text below `n`, concatenated.
void AppendGumboText(const GumboNode* n, std::string& out);

}  // namespace tessary::docs
