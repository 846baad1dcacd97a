// Parse and Extract of any bytes in every format: nothing may crash, and the parsed document keeps
// its invariants (a title always, a body that is a suffix of the input).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "docs/document.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static const char* const kFormats[] = {"markdown", "html", "text"};
  std::string_view in(reinterpret_cast<const char*>(data) + 1, size - 1);
  tessary::docs::Entry e;
  e.Product = "p";
  e.Version = "1";
  e.Slug = "dir/page";
  e.Format = kFormats[data[0] % 3];
  tessary::docs::Document d = tessary::docs::Parse(e, in);
  if (d.Title.empty()) std::abort();
  if (d.Body.size() > in.size() || in.substr(in.size() - d.Body.size()) != d.Body) std::abort();
  auto ex = d.Extract();
  (void)ex;
  return 0;
}
