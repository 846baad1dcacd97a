// Spelling correction over a fixed vocabulary on arbitrary text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "search/suggest.h"

using namespace tessary::search;

// The vocabulary is a function-local static, so it is built once per process and shared by every
// input; each run hands the raw bytes, valid UTF-8 or not, to correction and prefix lookup.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Two entries hold non-ASCII letters, so the stored words include multibyte UTF-8.
  static const Vocabulary v = Vocabulary::Build({{"installation", 5},
                                                 {"install", 9},
                                                 {"configuration", 4},
                                                 {"connection", 7},
                                                 {"über", 3},
                                                 {"straße", 2},
                                                 {"transaction", 6}});
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)v.correct(text);
  (void)v.hasPrefix(text);
  if (size <= 64) (void)v.best(text, 2);
  return 0;
}
