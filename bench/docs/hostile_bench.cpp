// Time to parse, extract and render hostile pages: deep nesting that a quadratic parser or a
// recursive walk cannot take. Each page is built in memory; each step is timed once (wall time
// and the thread's CPU time).
//
//   docs_hostile_bench [--max-size N] [--depth N] [--only NAME]
//   docs_hostile_bench --corpus DOCS_DIR
//
// --max-size skips the pages whose nesting depth is above N (the unbounded code needs minutes
// for the largest ones); --depth sets the depth of the pages other than "divs" (100,000).
// --corpus instead checks that no page of a docs tree is changed by the nesting bounds and
// prints the time the bounds take beside the time of the parses they guard.
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "docs/document.h"
#include "docs/library.h"
#include "docs/markdown.h"
#include "html/parse.h"

using namespace tessary;
using Clock = std::chrono::steady_clock;

namespace {

double threadCPU() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

std::string repeat(std::string_view s, size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

struct Hostile {
  std::string name;
  size_t depth;
  std::string format;
  std::string body;
};

std::vector<Hostile> pages(size_t depth) {
  std::vector<Hostile> out;
  for (size_t n : {40'000, 100'000, 200'000}) {
    out.push_back({"divs", n, "html", repeat("<div>", n) + "x" + repeat("</div>", n)});
  }
  for (size_t n : {depth}) {
    out.push_back({"divs-unclosed", n, "html", repeat("<div>", n) + "x"});
    out.push_back({"inline-b-i", n, "html", repeat("<b><i>", n / 2) + "x"});
    out.push_back({"spans-headings", n, "html", repeat("<h1><span>", n / 2) + "x"});
    out.push_back({"tables", n, "html", repeat("<table><tr><td>", n / 3) + "x"});
    out.push_back({"lists", n, "html", repeat("<ul><li>", n / 2) + "x"});
    out.push_back({"formatting-reopened", n, "html", [&] {
                     std::string s;
                     for (size_t i = 0; i < n / 10; ++i)
                       s += "<p><b id=" + std::to_string(i) + ">x";
                     return s;
                   }()});
    out.push_back({"md-blockquotes", n, "markdown", repeat(">", n) + " x\n"});
    out.push_back({"md-lists", n, "markdown", repeat("- ", n) + "x\n"});
    out.push_back(
        {"md-lazy-lines", n / 5, "markdown", repeat(">", n / 5) + " x\n" + repeat("y\n", n / 5)});
    out.push_back({"md-ordered", n, "markdown", repeat("1. ", n) + "x\n"});
    out.push_back({"md-emphasis", n, "markdown", repeat("*", n) + "x" + repeat("*", n) + "\n"});
    out.push_back({"md-brackets", n, "markdown", repeat("[", n) + "x" + repeat("](y)", n) + "\n"});
    out.push_back({"md-html-divs", n, "markdown", repeat("<div>", n) + "\n"});
  }
  return out;
}

int corpus(const std::string& dir) {
  auto lib = docs::Library::Open(dir);
  if (!lib) {
    std::fprintf(stderr, "open %s failed\n", dir.c_str());
    return 1;
  }
  size_t pages = 0, changed = 0, bytes = 0;
  double boundCPU = 0, parseCPU = 0;
  auto walked = lib->Walk([&](const docs::Entry& e) -> Result<void> {
    if (e.Format != "html" && e.Format != "markdown") return {};
    auto r = lib->Read(e.Product, e.Version, e.Slug);
    if (!r) return {};
    // The body as Parse leaves it (no front matter): what the parsers are given.
    docs::Document d = docs::Parse(r->Entry, r->Data);
    const std::string& data = d.Body;
    ++pages;
    bytes += data.size();
    double c0 = threadCPU();
    bool bounded = e.Format == "html" ? html::LimitNesting(data).has_value()
                                      : docs::LimitMarkdownNesting(data).has_value();
    double c1 = threadCPU();
    if (e.Format == "html") {
      html::ParseTree tree(data);
    } else {
      docs::MarkdownTree tree(data);
    }
    double c2 = threadCPU();
    boundCPU += c1 - c0;
    parseCPU += c2 - c1;
    if (bounded) {
      ++changed;
      std::printf("changed by the bound: %s\n", e.Key().c_str());
    }
    return {};
  });
  if (!walked) return 1;
  std::printf("pages %zu, %.1f MB, changed %zu; bound %.2f s CPU, parse (with bound) %.2f s CPU\n",
              pages, static_cast<double>(bytes) / 1e6, changed, boundCPU, parseCPU);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--corpus") return corpus(argv[2]);
  size_t maxSize = SIZE_MAX;
  size_t depth = 100'000;
  std::string only;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--max-size") maxSize = std::strtoull(argv[i + 1], nullptr, 10);
    if (a == "--only") only = argv[i + 1];
    if (a == "--depth") depth = std::strtoull(argv[i + 1], nullptr, 10);
  }
  std::printf("| page | depth | bytes | step | wall s | cpu s | output bytes |\n");
  std::printf("|---|---|---|---|---|---|---|\n");
  for (const Hostile& h : pages(depth)) {
    if (h.depth > maxSize || (!only.empty() && h.name != only)) continue;
    docs::Entry entry{.Product = "p", .Version = "v", .Slug = h.name, .Format = h.format};
    docs::Document doc;
    size_t produced = 0;
    const std::vector<std::pair<std::string, std::function<void()>>> steps = {
        {"parse", [&] { doc = docs::Parse(entry, h.body); }},
        {"extract",
         [&] {
           auto ex = doc.Extract();
           produced = ex.Text.size() + ex.Headings.size();
         }},
        {"render",
         [&] {
           auto html = doc.HTML();
           produced = html ? html->size() : 0;
         }},
    };
    for (const auto& [step, fn] : steps) {
      produced = 0;
      auto t0 = Clock::now();
      double c0 = threadCPU();
      fn();
      double cpu = threadCPU() - c0;
      double wall = std::chrono::duration<double>(Clock::now() - t0).count();
      std::printf("| %s | %zu | %zu | %s | %.3f | %.3f | %zu |\n", h.name.c_str(), h.depth,
                  h.body.size(), step.c_str(), wall, cpu, produced);
      std::fflush(stdout);
    }
  }
  return 0;
}
