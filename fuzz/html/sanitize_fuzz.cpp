// Fuzzes the sanitiser. For both policies and any input, the output must
//   - parse back to a tree that the policy's own check accepts (no element, attribute or URL
//     outside the policy, no comment),
//   - serialise back to itself from that tree, and
//   - come out of the sanitiser unchanged.
// The first input byte chooses the policy.
//
//   html_sanitize_fuzz -dict=fuzz/html/html.dict -max_len=4096 corpus-dir fuzz/html/seeds
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "html/parse.h"
#include "html/render.h"
#include "html/sanitize.h"

using namespace tessary::html;

namespace {

[[noreturn]] void fail(const char* what, std::string_view in, const std::string& out,
                       const std::string& detail) {
  std::fprintf(stderr, "%s\ninput:  %.*s\noutput: %s\n%s\n", what, static_cast<int>(in.size()),
               in.data(), out.c_str(), detail.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const Policy& policy = (data[0] & 1) ? MarkOnlyPolicy() : UserContentPolicy();
  std::string_view in(reinterpret_cast<const char*>(data) + 1, size - 1);

  std::string out = policy.Sanitize(in);
  auto tree = ParseFragment(out);
  if (!tree) fail("output does not parse", in, out, tree.error().Message());
  if (auto ok = policy.Check(**tree); !ok)
    fail("output outside policy", in, out, ok.error().Message());
  std::string again = RenderChildren(**tree);
  if (again != out) fail("output does not re-serialise to itself", in, out, again);
  std::string twice = policy.Sanitize(out);
  if (twice != out) fail("sanitising the output changes it", in, out, twice);

  // The serialiser on arbitrary trees must not crash either.
  if (auto doc = ParseDocument(in)) (void)Render(**doc);
  return 0;
}
