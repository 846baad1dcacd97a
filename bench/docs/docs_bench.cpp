// Throughput of the documentation library over a docs tree (the shared corpus):
//   parse     Parse + Extract of every page, single-threaded and on all cores (default)
//   render    Document::HTML of every page, Markdown and HTML separately
//   highlight HighlightHTML of a 100 KB page with 500 marks
//   mark      HighlightHTML of rendered corpus pages (the one-pass scanner) against parsing and
//             serialising again: how many pages the scanner takes and gives the same result
//             for, then the time of both on the largest page and on one of about 25 KB
//   reference one bare gumbo or cmark-gfm parse of every page (the floor for parse)
// Single-thread figures are given per second of the thread's CPU time (the machine is shared;
// wall time is printed beside them); all-core figures are per second of wall time.
// With --samples N, prints what the parser makes of N pages instead, for reading.
//
//   docs_bench DOCS_DIR [--mode parse|render|highlight|mark|reference] [--runs N] [--samples N]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <time.h>

#include "docs/document.h"
#include "docs/highlight.h"
#include "docs/highlight_scan.h"
#include "docs/library.h"
#include "docs/markdown.h"
#include "html/parse.h"

using namespace tessary;
using Clock = std::chrono::steady_clock;

namespace {

struct Page {
  docs::Entry entry;
  std::string data;
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double threadCPU() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

std::atomic<size_t> sink{0};

size_t parseOne(const Page& p) {
  docs::Document d = docs::Parse(p.entry, p.data);
  auto ex = d.Extract();
  return ex.Text.size() + ex.Headings.size() + d.Title.size();
}

// The reference: one bare parse by the underlying library (gumbo for HTML, cmark-gfm for
// Markdown), the least any parse and extract can cost.
size_t referenceOne(const Page& p) {
  if (p.entry.Format == "html") {
    html::ParseTree tree(p.data);
    return tree.Ok();
  }
  if (p.entry.Format == "markdown") {
    docs::MarkdownTree tree(p.data);
    return tree.Root() != nullptr;
  }
  return p.data.size();
}

size_t renderOne(const Page& p) {
  docs::Document d = docs::Parse(p.entry, p.data);
  auto html = d.HTML();
  return html ? html->size() : 0;
}

struct Timing {
  double wall = 0, cpu = 0;
};

// Runs `fn` over every page in `pages` on `threads` threads.
Timing runOnce(const std::vector<const Page*>& pages, unsigned threads, size_t (*fn)(const Page&)) {
  std::atomic<size_t> next{0};
  auto work = [&] {
    size_t local = 0;
    for (size_t i; (i = next.fetch_add(1)) < pages.size();) local += fn(*pages[i]);
    sink += local;
  };
  auto t0 = Clock::now();
  double c0 = threadCPU();
  std::vector<std::thread> ts;
  for (unsigned t = 1; t < threads; ++t) ts.emplace_back(work);
  work();
  double c1 = threadCPU();
  for (auto& t : ts) t.join();
  return {std::chrono::duration<double>(Clock::now() - t0).count(), c1 - c0};
}

int highlightBench(int runs) {
  // A 100 KB page of paragraphs, links and code with 500 occurrences of the searched word.
  std::string page;
  int placed = 0;
  for (int i = 0; page.size() < 100 * 1024; ++i) {
    page += "<p>Paragraph " + std::to_string(i) +
            " explains how to <a href=\"/read/p/1/x\">configure the server</a> with "
            "<code>--flag</code> and other options; see the notes below.</p>\n";
    if (placed < 500) {
      page += "<p>To install it, run the install step.</p>\n";
      placed += 2;
    }
    if (i % 20 == 0) page += "<pre><code>make install &amp;&amp; run</code></pre>\n";
  }
  page.resize(page.find("</p>", 100 * 1024 - 200) + 5);
  docs::WordTest test = [](std::string_view w) { return w == "install"; };
  std::vector<double> cpu, wall;
  int count = 0;
  for (int r = 0; r < runs; ++r) {
    auto t0 = Clock::now();
    double c0 = threadCPU();
    auto h = docs::HighlightHTML(page, test, 500);
    cpu.push_back(threadCPU() - c0);
    wall.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
    count = h.Count;
  }
  std::printf("HighlightHTML: page %zu bytes, %d marks: median %.2f ms CPU (%.2f ms wall)\n",
              page.size(), count, median(cpu) * 1e3, median(wall) * 1e3);
  return 0;
}

int markBench(const std::vector<Page>& pages, int runs) {
  std::vector<std::string> rendered;
  for (const Page& p : pages) {
    auto html = docs::Parse(p.entry, p.data).HTML();
    if (html) rendered.push_back(std::move(*html));
  }
  docs::WordTest the = [](std::string_view w) { return w == "the" || w == "The"; };
  docs::WordTest every = [](std::string_view) { return true; };
  size_t fast = 0, same = 0, differ = 0;
  for (const std::string& html : rendered) {
    bool taken = false;
    for (const docs::WordTest* t : {&the, &every}) {
      auto f = docs::internal::HighlightSerialised(html, *t, 500);
      if (!f) continue;
      taken = true;
      auto p = docs::internal::HighlightParsed(html, *t, 500);
      (f->HTML == p.HTML && f->Count == p.Count ? same : differ)++;
    }
    fast += taken;
  }
  std::printf(
      "mark: %zu rendered pages, %zu taken by the scanner; %zu results the same, %zu differ\n",
      rendered.size(), fast, same, differ);
  if (rendered.empty()) return 1;
  size_t largest = 0, near25 = 0;
  for (size_t i = 0; i < rendered.size(); ++i) {
    if (rendered[i].size() > rendered[largest].size()) largest = i;
    auto dist = [](size_t n) { return n > 25000 ? n - 25000 : 25000 - n; };
    if (dist(rendered[i].size()) < dist(rendered[near25].size())) near25 = i;
  }
  for (size_t i : {near25, largest}) {
    const std::string& page = rendered[i];
    std::vector<double> scan, parse;
    int count = 0;
    for (int r = 0; r < runs; ++r) {
      double c0 = threadCPU();
      for (int k = 0; k < 20; ++k) count = docs::HighlightHTML(page, the, 500).Count;
      double c1 = threadCPU();
      for (int k = 0; k < 20; ++k) docs::internal::HighlightParsed(page, the, 500);
      double c2 = threadCPU();
      scan.push_back((c1 - c0) / 20);
      parse.push_back((c2 - c1) / 20);
    }
    std::printf(
        "page %zu bytes, %d marks: HighlightHTML %.3f ms CPU, parse and serialise %.3f ms "
        "CPU (x%.1f)\n",
        page.size(), count, median(scan) * 1e3, median(parse) * 1e3, median(parse) / median(scan));
  }
  return 0;
}

std::string clip(std::string s, size_t n) {
  if (s.size() > n) {
    s.resize(n);
    s += " [...]";
  }
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s DOCS_DIR [--runs N] [--samples N]\n", argv[0]);
    return 2;
  }
  int runs = 5, samples = 0;
  std::string mode = "parse";
  for (int i = 2; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--runs") runs = std::atoi(argv[i + 1]);
    if (a == "--samples") samples = std::atoi(argv[i + 1]);
    if (a == "--mode") mode = argv[i + 1];
  }
  if (mode == "highlight") return highlightBench(runs);
  auto lib = docs::Library::Open(argv[1]);
  if (!lib) {
    std::fprintf(stderr, "%s\n", lib.error().Message().c_str());
    return 1;
  }
  std::vector<Page> pages;
  auto walked = lib->Walk([&](const docs::Entry& e) -> Result<void> {
    auto r = lib->Read(e.Product, e.Version, e.Slug);
    if (!r) return Fail(Wrap(r.error(), "read " + e.Key()));
    pages.push_back({r->Entry, std::move(r->Data)});
    return {};
  });
  if (!walked) {
    std::fprintf(stderr, "%s\n", walked.error().Message().c_str());
    return 1;
  }

  if (mode == "mark") return markBench(pages, runs);
  if (samples > 0) {
    std::mt19937 rng(42);
    std::vector<Page*> pick;
    for (auto& p : pages) pick.push_back(&p);
    std::shuffle(pick.begin(), pick.end(), rng);
    pick.resize(std::min<size_t>(pick.size(), static_cast<size_t>(samples)));
    for (const Page* p : pick) {
      docs::Document d = docs::Parse(p->entry, p->data);
      auto ex = d.Extract();
      std::printf("=== %s (%s, %lld bytes)\ntitle: %s\nsource: %s\nfetched: %s\n", d.Key().c_str(),
                  d.Format.c_str(), static_cast<long long>(d.Size), d.Title.c_str(),
                  d.Source.c_str(), d.Fetched.c_str());
      if (mode == "render") {
        auto html = d.HTML();
        std::printf("html:\n%s\n\n",
                    html ? clip(*html, 1500).c_str() : html.error().Message().c_str());
        continue;
      }
      std::printf("headings:\n%s\ntext:\n%s\n\n", clip(ex.Headings, 400).c_str(),
                  clip(ex.Text, 700).c_str());
    }
    return 0;
  }

  unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  auto fn = mode == "render" ? &renderOne : mode == "reference" ? &referenceOne : &parseOne;
  std::printf("%s: pages %zu, runs %d (medians), cores %u\n", mode.c_str(), pages.size(), runs,
              cores);
  std::printf("%-9s %6s %6s | %8s %7s %9s | %8s %7s\n", "format", "pages", "MB", "1thr p/s", "MB/s",
              "(wall s)", "all p/s", "MB/s");
  for (std::string format : {"html", "markdown", "text"}) {
    std::vector<const Page*> set;
    size_t bytes = 0;
    for (const auto& p : pages) {
      if (p.entry.Format == format) {
        set.push_back(&p);
        bytes += p.data.size();
      }
    }
    if (set.empty()) continue;
    std::vector<double> oneCPU, oneWall, all;
    for (int r = 0; r < runs; ++r) {
      Timing t = runOnce(set, 1, fn);
      oneCPU.push_back(t.cpu);
      oneWall.push_back(t.wall);
    }
    for (int r = 0; r < runs; ++r) all.push_back(runOnce(set, cores, fn).wall);
    double m1 = median(oneCPU), ma = median(all), mb = static_cast<double>(bytes) / 1e6;
    double n = static_cast<double>(set.size());
    std::printf("%-9s %6zu %6.1f | %8.0f %7.2f %9.2f | %8.0f %7.2f\n", format.c_str(), set.size(),
                mb, n / m1, mb / m1, median(oneWall), n / ma, mb / ma);
    std::fflush(stdout);
  }
  return 0;
}
