// Rendering any bytes: Document::HTML never crashes, its Markdown and HTML output stays within the
// user-content policy, and marking words in it keeps to the limit and gives back unmarked input
// unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "docs/document.h"
#include "docs/highlight.h"
#include "html/parse.h"
#include "html/sanitize.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  static const char* const kFormats[] = {"markdown", "html", "text"};
  std::string_view in(reinterpret_cast<const char*>(data) + 2, size - 2);
  tessary::docs::Entry e;
  e.Product = "p";
  e.Version = "1";
  e.Slug = "dir/page";
  e.Format = kFormats[data[0] % 3];
  tessary::docs::Document d = tessary::docs::Parse(e, in);
  auto out = d.HTML();
  if (!out) return 0;
  if (e.Format != "text") {
    auto tree = tessary::html::ParseFragment(*out);
    if (!tree) std::abort();
    auto checked = tessary::html::UserContentPolicy().Check(**tree);
    if (!checked) {
      std::fprintf(stderr, "outside the policy: %s\n", checked.error().Message().c_str());
      std::abort();
    }
  }
  const int limit = data[1] % 8;
  char first = static_cast<char>('a' + data[1] % 26);
  auto h = tessary::docs::HighlightHTML(
      *out, [&](std::string_view w) { return !w.empty() && w[0] == first; }, limit);
  if (h.Count > limit || h.Count < 0) std::abort();
  if (h.Count == 0 && h.HTML != *out) std::abort();
  return 0;
}
