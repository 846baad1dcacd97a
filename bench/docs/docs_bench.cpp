// Parse and extract throughput of the documentation library over a docs tree (the shared
// corpus), single-threaded and on all cores; with --samples N, prints what the parser makes of
// N pages instead, for reading.
//
//   docs_bench DOCS_DIR [--runs N] [--samples N]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "docs/document.h"
#include "docs/library.h"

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

// Seconds to parse and extract every page in `pages` on `threads` threads.
double runOnce(const std::vector<const Page*>& pages, unsigned threads) {
  std::atomic<size_t> next{0};
  std::atomic<size_t> sink{0};
  auto work = [&] {
    size_t local = 0;
    for (size_t i; (i = next.fetch_add(1)) < pages.size();) {
      docs::Document d = docs::Parse(pages[i]->entry, pages[i]->data);
      auto ex = d.Extract();
      local += ex.Text.size() + ex.Headings.size() + d.Title.size();
    }
    sink += local;
  };
  auto t0 = Clock::now();
  std::vector<std::thread> ts;
  for (unsigned t = 1; t < threads; ++t) ts.emplace_back(work);
  work();
  for (auto& t : ts) t.join();
  return std::chrono::duration<double>(Clock::now() - t0).count();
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
  for (int i = 2; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--runs") runs = std::atoi(argv[i + 1]);
    if (a == "--samples") samples = std::atoi(argv[i + 1]);
  }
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

  if (samples > 0) {
    std::mt19937 rng(42);
    std::vector<Page*> pick;
    for (auto& p : pages) pick.push_back(&p);
    std::shuffle(pick.begin(), pick.end(), rng);
    pick.resize(std::min<size_t>(pick.size(), static_cast<size_t>(samples)));
    for (const Page* p : pick) {
      docs::Document d = docs::Parse(p->entry, p->data);
      auto ex = d.Extract();
      std::printf("=== %s (%s, %lld bytes)\ntitle: %s\nsource: %s\nfetched: %s\n",
                  d.Key().c_str(), d.Format.c_str(), static_cast<long long>(d.Size),
                  d.Title.c_str(), d.Source.c_str(), d.Fetched.c_str());
      std::printf("headings:\n%s\ntext:\n%s\n\n", clip(ex.Headings, 400).c_str(),
                  clip(ex.Text, 700).c_str());
    }
    return 0;
  }

  unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  std::printf("pages %zu, runs %d, cores %u\n", pages.size(), runs, cores);
  std::printf("%-10s %7s %9s %10s %9s %11s %9s\n", "format", "pages", "MB", "1 thr p/s",
              "1 thr MB/s", "all p/s", "all MB/s");
  for (std::string format : {"all", "html", "markdown"}) {
    std::vector<const Page*> set;
    size_t bytes = 0;
    for (const auto& p : pages) {
      if (format == "all" || p.entry.Format == format) {
        set.push_back(&p);
        bytes += p.data.size();
      }
    }
    if (set.empty()) continue;
    std::vector<double> one, all;
    for (int r = 0; r < runs; ++r) one.push_back(runOnce(set, 1));
    for (int r = 0; r < runs; ++r) all.push_back(runOnce(set, cores));
    double m1 = median(one), ma = median(all), mb = static_cast<double>(bytes) / 1e6;
    std::printf("%-10s %7zu %9.1f %10.0f %9.2f %11.0f %9.2f\n", format.c_str(), set.size(), mb,
                static_cast<double>(set.size()) / m1, mb / m1,
                static_cast<double>(set.size()) / ma, mb / ma);
  }
  return 0;
}
