#include "docs/gumbo_tree.h"

#include <algorithm>
#include <string>

namespace tessary::docs {
namespace {
constexpr size_t kBlockSize = 64 * 1024;
constexpr size_t kAlign = alignof(std::max_align_t);
}  // namespace

GumboTree::GumboTree(std::string_view html, bool fragment) {
  GumboOptions options = kGumboDefaultOptions;
  options.allocator = &GumboTree::allocate;
  options.deallocator = &GumboTree::deallocate;
  options.userdata = this;
  options.max_errors = 0;  // parse errors are of no use here
  if (fragment) {
    options.fragment_context = GUMBO_TAG_BODY;
    options.fragment_namespace = GUMBO_NAMESPACE_HTML;
  }
  output_ = gumbo_parse_with_options(&options, html.data(), html.size());
  // The output is never destroyed through gumbo: its memory goes with the arena.
}

void* GumboTree::allocate(void* self, size_t size) {
  auto* t = static_cast<GumboTree*>(self);
  size = (std::max<size_t>(size, 1) + kAlign - 1) / kAlign * kAlign;
  if (size > kBlockSize / 4) {
    // Large blocks (growing text buffers and vectors) get their own allocation.
    t->blocks_.push_back(std::make_unique_for_overwrite<std::byte[]>(size));
    return t->blocks_.back().get();
  }
  if (size > t->left_) {
    t->blocks_.push_back(std::make_unique_for_overwrite<std::byte[]>(kBlockSize));
    t->next_ = t->blocks_.back().get();
    t->left_ = kBlockSize;
  }
  void* p = t->next_;
  t->next_ += size;
  t->left_ -= size;
  return p;
}

void AppendGumboText(const GumboNode* n, std::string& out) {
  VisitGumbo(n, [&](const GumboNode* c) {
    if (IsGumboText(c)) out.append(c->v.text.text);
    return true;
  });
}

}  // namespace tessary::docs
