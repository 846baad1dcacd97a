// Sanitiser throughput on large real pages.
//
//   html_sanitize_bench [corpus-dir]     (default /work/corpus/docs)
//
// For each page: the body's children are serialised (what the page renderer hands to the
// sanitiser), then timed, each as the median of several runs:
//   parse+render  ParseFragment and RenderChildren only: the floor set by the parser
//   one pass      parse, clean with the user-content policy, render
//   Sanitize      the full sanitiser (passes until the output is stable)
//   mark-only     Sanitize with the mark-only policy
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "html/parse.h"
#include "html/render.h"
#include "html/sanitize.h"

using namespace tessary::html;
using Clock = std::chrono::steady_clock;

namespace {

double medianMs(const std::function<void()>& fn, int runs) {
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    auto t0 = Clock::now();
    fn();
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}

std::string bodyHTML(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  auto doc = ParseDocument(ss.str());
  if (!doc) return "";
  Node* body = (*doc)->FindElement("body");
  return body ? RenderChildren(*body) : "";
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir = argc > 1 ? argv[1] : "/work/corpus/docs";
  const std::vector<std::string> pages = {
      "python/3.11/library/stdtypes.html",
      "python/3.11/library/os.html",
      "django/3.2/ref/models/querysets.html",
      "python/3.11/c-api/typeobj.html",
  };
  const int runs = 9;
  std::printf(
      "| page | body KB | parse+render ms | one pass ms | Sanitize ms | Sanitize MB/s | "
      "Sanitize / parse+render | mark-only ms |\n");
  std::printf("|---|---|---|---|---|---|---|---|\n");
  double total_bytes = 0, total_ms = 0;
  for (const auto& page : pages) {
    std::string html = bodyHTML(dir + "/" + page);
    if (html.empty()) {
      std::fprintf(stderr, "cannot read %s\n", page.c_str());
      continue;
    }
    const Policy& ugc = UserContentPolicy();
    (void)ugc.Sanitize(html);  // warm up
    double base = medianMs([&] { (void)RenderChildren(**ParseFragment(html)); }, runs);
    double once = medianMs(
        [&] {
          auto f = ParseFragment(html);
          ugc.SanitizeChildren(**f);
          (void)RenderChildren(**f);
        },
        runs);
    double full = medianMs([&] { (void)ugc.Sanitize(html); }, runs);
    double mark = medianMs([&] { (void)MarkOnlyPolicy().Sanitize(html); }, runs);
    double kb = static_cast<double>(html.size()) / 1024.0;
    std::printf("| %s | %.0f | %.2f | %.2f | %.2f | %.1f | %.2f | %.2f |\n", page.c_str(), kb, base,
                once, full, (kb / 1024.0) / (full / 1000.0), full / base, mark);
    total_bytes += static_cast<double>(html.size());
    total_ms += full;
  }
  std::printf("\nOverall Sanitize throughput: %.1f MB/s\n",
              (total_bytes / (1024.0 * 1024.0)) / (total_ms / 1000.0));
}
