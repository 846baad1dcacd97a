// Micro benchmarks of the search engine's hot paths. With TESSARY_BENCH_DOCS set to a docs tree,
// the Search benchmarks run on an index of that tree; otherwise on a small generated one.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "corpus_load.h"
#include "search/analysis.h"
#include "search/index.h"
#include "search/query_build.h"

using namespace tessary;

namespace {

// The index is built once, on the first call, and kept in a function-local static that every
// Search benchmark shares.
search::Index* corpusIndex() {
  static std::unique_ptr<search::Index> idx = [] {
    std::string work = (std::filesystem::temp_directory_path() / "search_bench_index").string();
    // Any index left by an earlier run is removed first, so each run indexes from scratch.
    std::filesystem::remove_all(work);
    auto i = std::move(search::Index::Open(work).value());
    std::vector<search::Doc> docs;
    if (const char* dir = std::getenv("TESSARY_BENCH_DOCS")) docs = bench::LoadDocs(dir);
    // The generated corpus is used both when TESSARY_BENCH_DOCS is unset and when the tree yields
    // no documents.
    if (docs.empty()) {
      for (int n = 0; n < 2000; ++n) {
        search::Doc d;
        d.Key = "p/1/page" + std::to_string(n);
        d.Product = "p";
        d.Version = "1";
        d.Slug = "page" + std::to_string(n);
        // Every seventh page (n = 0, 7, 14, …) is titled "on subprocesses"; the others are "about
        // connections".
        d.Title = "Page " + std::to_string(n) + (n % 7 ? " about connections" : " on subprocesses");
        for (int k = 0; k < 200; ++k) {
          // 200 words per page, numbered (n * 31 + k * 17) % 5000: n = 1, k = 2 gives "word65".
          // Each is followed by the same two words on every page.
          d.Body += "word" + std::to_string((n * 31 + k * 17) % 5000) + " connection pooling ";
        }
        docs.push_back(std::move(d));
      }
    }
    // All documents go into one batch and any errors are ignored. The vocabulary is rebuilt after
    // Apply, the same order corpus_run uses.
    search::Batch b = i->NewBatch();
    for (const auto& d : docs) (void)b.Index(d);
    (void)b.Apply();
    (void)i->RebuildVocabulary();
    return i;
  }();
  return idx.get();
}

void BM_AnalyzeDocsEn(benchmark::State& state) {
  std::string text;
  for (int i = 0; i < 100; ++i) text += "The connection's pool keeps os.path.join results; ";
  for (auto _ : state) benchmark::DoNotOptimize(search::Terms(search::Analyzer::kDocsEn, text));
  // Each iteration counts as the whole text, 100 copies of the sentence.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_AnalyzeDocsEn);

void BM_ParseAndPlan(benchmark::State& state) {
  search::Query q{.Text = "install \"getting started\" kube"};
  for (auto _ : state) benchmark::DoNotOptimize(search::plan(search::Strength::kTolerant, q));
}
BENCHMARK(BM_ParseAndPlan);

void BM_Search(benchmark::State& state, const char* text) {
  // The index is fetched before the timed loop, so building it on the first call is not measured.
  search::Index* idx = corpusIndex();
  for (auto _ : state) benchmark::DoNotOptimize(idx->Search({.Text = text}));
}
BENCHMARK_CAPTURE(BM_Search, exact_subprocess, "subprocess")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Search, exact_identifier, "os.path.join")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Search, tolerant_prefix, "subproc")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Search, tolerant_typo, "asyncronous")->Unit(benchmark::kMicrosecond);
// Four threads search the one shared Index; UseRealTime reports wall time instead of CPU time.
BENCHMARK_CAPTURE(BM_Search, concurrent4, "transacton")
    ->Threads(4)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
