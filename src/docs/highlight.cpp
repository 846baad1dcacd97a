#include "docs/highlight.h"

#include <memory>
#include <utility>
#include <vector>

#include "core/unicode.h"
#include "html/parse.h"
#include "html/render.h"

namespace tessary::docs {
namespace {

bool isWordChar(char32_t cp) {
  return cp != core::kInvalidCodePoint && (core::IsLetter(cp) || core::IsDigit(cp));
}

// Elements whose text is never marked.
bool skipsContent(const html::Node& n) {
  const std::string& tag = n.Tag();
  return tag == "script" || tag == "style" || tag == "mark";
}

}  // namespace

int markText(html::Node& text, const WordTest& test, int max) {
  html::Node* parent = text.Parent();
  if (parent == nullptr || max <= 0) return 0;
  const std::string& s = text.Data();
  std::vector<std::unique_ptr<html::Node>> nodes;
  int marks = 0;
  size_t done = 0;  // end of the last mark
  size_t i = 0;
  while (i < s.size() && marks < max) {
    auto [cp, n] = core::DecodeUTF8(std::string_view(s).substr(i));
    if (!isWordChar(cp)) {
      i += n;
      continue;
    }
    size_t start = i;
    while (i < s.size()) {
      auto [c2, n2] = core::DecodeUTF8(std::string_view(s).substr(i));
      if (!isWordChar(c2)) break;
      i += n2;
    }
    std::string_view word = std::string_view(s).substr(start, i - start);
    if (!test(word)) continue;
    if (start > done) nodes.push_back(html::Node::NewText(s.substr(done, start - done)));
    auto mark = html::Node::NewElement("mark", html::Namespace::kHTML, {{"class", "hl"}});
    mark->AppendChild(html::Node::NewText(std::string(word)));
    nodes.push_back(std::move(mark));
    done = i;
    ++marks;
  }
  if (marks == 0) return 0;
  if (done < s.size()) nodes.push_back(html::Node::NewText(s.substr(done)));
  parent->ReplaceChild(parent->IndexOf(&text), std::move(nodes));
  return marks;
}

Highlighted HighlightHTML(std::string_view fragment, const WordTest& test, int limit) {
  Highlighted unchanged{std::string(fragment), 0};
  auto parsed = html::ParseFragment(fragment);
  if (!parsed) return unchanged;
  html::Node& root = **parsed;

  int count = 0;
  struct Frame {
    html::Node* node;
    size_t next;
  };
  std::vector<Frame> stack{{&root, 0}};
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.next >= f.node->ChildCount()) {
      stack.pop_back();
      continue;
    }
    html::Node* child = f.node->Child(f.next);
    if (child->IsText()) {
      if (count < limit) {
        size_t before = f.node->ChildCount();
        int made = markText(*child, test, limit - count);
        count += made;
        // Step over the nodes that replaced the text node (or the node itself).
        f.next += 1 + (f.node->ChildCount() - before);
      } else {
        ++f.next;
      }
    } else if (child->IsElement() && !skipsContent(*child)) {
      ++f.next;
      stack.push_back({child, 0});
    } else {
      ++f.next;
    }
  }
  if (count == 0) return unchanged;
  return {html::RenderChildren(root), count};
}

}  // namespace tessary::docs
