// Search text splitting, the query planner, the analysers and fragments on arbitrary text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "search/analysis.h"
#include "search/fragment.h"
#include "search/query_build.h"

using namespace tessary::search;

// Every call gets the same raw bytes; only the analysers' tokens are checked, and the other calls
// need only return without crashing.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  ParsedText p = parseText(text);
  for (const auto& t : p.terms) (void)fuzzyDistance(t);
  (void)incompleteTerm(text);
  (void)canBeTolerant(text);
  (void)plan(Strength::kExact, Query{.Text = std::string(text)});
  (void)plan(Strength::kTolerant, Query{.Text = std::string(text), .Product = "p", .Book = "b"});
  // Each token must be a byte range inside the input (begin at most end, end at most its size); a
  // violation traps, so the run stops there as a crash.
  for (Analyzer a : {Analyzer::kDocsEn, Analyzer::kDocsRaw, Analyzer::kKeyword}) {
    for (const Token& t : Analyze(a, text)) {
      if (t.begin > t.end || t.end > text.size()) __builtin_trap();
    }
  }
  // Fixed marks of each kind give the fragment code stems, raw words and prefixes to look for in
  // any input.
  Marks m;
  m.stems = {"connect", "a"};
  m.raw = {"x86"};
  m.prefixes = {"sub"};
  (void)Fragment(text, m);
  (void)FragmentOf(text, false, false, m, 10);
  return 0;
}
