// PageService::Get over a real docs tree: a hit (the same page again) and a miss (a page not in
// the cache, or with a changed file: read, parse and render).
//
//   TESSARY_BENCH_DOCS=<docs dir> pages_bench [benchmark options]
//
// Pages that fail to render are left out of the miss set.
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/context.h"
#include "core/log.h"
#include "docs/library.h"
#include "search/index.h"
#include "services/db/db.h"
#include "services/indexer.h"
#include "services/pages.h"

namespace tessary::services {
namespace {

struct Env {
  std::string dir;
  std::unique_ptr<db::DB> db;
  std::unique_ptr<docs::Library> lib;
  std::unique_ptr<search::Index> index;
  std::unique_ptr<Indexer> indexer;
  std::vector<docs::Entry> pages;  // pages that render
};

Env* env = nullptr;

bool setUp() {
  const char* docsDir = std::getenv("TESSARY_BENCH_DOCS");
  if (docsDir == nullptr) return false;
  core::log::SetSink([](std::string_view) {});
  env = new Env;
  std::string tmpl = (std::filesystem::temp_directory_path() / "tessary-bench-XXXXXX").string();
  env->dir = ::mkdtemp(tmpl.data());
  auto ctx = core::Context::Background();
  auto db = db::Open(ctx, env->dir);
  auto lib = docs::Library::Open(docsDir);
  auto index = search::Index::Open(env->dir + "/index");
  if (!db || !lib || !index) return false;
  env->db = std::move(*db);
  env->lib = std::make_unique<docs::Library>(std::move(*lib));
  env->index = std::move(*index);
  auto ix = NewIndexer(ctx, *env->db, *env->lib, *env->index);
  if (!ix) return false;
  env->indexer = std::move(*ix);
  std::vector<docs::Entry> all;
  (void)env->lib->Walk([&](const docs::Entry& e) -> Result<void> {
    all.push_back(e);
    return {};
  });
  PageService probe(*env->lib, *env->indexer);
  for (const auto& e : all) {
    if (probe.Get(e.Product, e.Version, e.Slug)) env->pages.push_back(e);
  }
  return !env->pages.empty();
}

void BM_GetHit(benchmark::State& state) {
  PageService pages(*env->lib, *env->indexer);
  const docs::Entry& e = env->pages[env->pages.size() / 2];
  (void)pages.Get(e.Product, e.Version, e.Slug);
  for (auto _ : state) {
    auto page = pages.Get(e.Product, e.Version, e.Slug);
    benchmark::DoNotOptimize(page);
  }
  state.counters["bytes"] = static_cast<double>(e.Size);
}

// Cycles through more pages than the cache holds, so every Get misses.
void BM_GetMiss(benchmark::State& state) {
  PageService pages(*env->lib, *env->indexer);
  size_t i = 0;
  for (auto _ : state) {
    const docs::Entry& e = env->pages[i++ % env->pages.size()];
    auto page = pages.Get(e.Product, e.Version, e.Slug);
    benchmark::DoNotOptimize(page);
  }
  state.counters["pages"] = static_cast<double>(env->pages.size());
}

BENCHMARK(BM_GetHit)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GetMiss)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tessary::services

int main(int argc, char** argv) {
  if (!tessary::services::setUp()) {
    std::fprintf(stderr, "set TESSARY_BENCH_DOCS to a docs tree with renderable pages\n");
    return 2;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove_all(tessary::services::env->dir);
  return 0;
}
