// The search analytics page's figures over a large search log: 1,000,000 recorded searches of
// 20,000 texts (a few frequent, most rare) spread over 90 days, and the report of the last 30 and
// of all 90 days, as the admin page and the API ask for them. Also the cost of recording: one
// Record call (queued) and one Flush of 256 queued searches.
//
//   analytics_bench [--benchmark_filter=Report]      # ANALYTICS_ROWS=100000 for a smaller log
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "core/context.h"
#include "core/timefmt.h"
#include "services/db/db.h"
#include "services/queries/insights.h"
#include "services/search_log.h"

using namespace tessary;

namespace {

constexpr int kTexts = 20000;
constexpr int kDays = 90;

struct Store {
  std::string dir;
  std::unique_ptr<services::db::DB> db;

  Store() {
    dir = (std::filesystem::temp_directory_path() / "tessary-analytics-bench").string();
    std::filesystem::remove_all(dir);
    db = std::move(services::db::Open(core::Context::Background(), dir).value());
    const char* env = std::getenv("ANALYTICS_ROWS");
    const int64_t rows = env ? std::atoll(env) : 1000000;
    fill(rows);
  }
  ~Store() {
    db->Close();
    std::filesystem::remove_all(dir);
  }

  // Searches with a Zipf-like choice of text, one in eight finding nothing, one in three opened.
  void fill(int64_t rows) {
    auto ctx = core::Context::Background();
    std::mt19937_64 rng(42);
    std::uniform_real_distribution<double> unit(0, 1);
    const core::Time end = core::ParseDBTime("2026-03-31T23:00:00Z");
    auto tx = db->Begin(ctx).value();
    services::queries::Insights q(*tx);
    for (int64_t i = 0; i < rows; ++i) {
      const int text = static_cast<int>(std::pow(kTexts, unit(rng))) - 1;
      const auto at = end - std::chrono::seconds(static_cast<int64_t>(unit(rng) * kDays * 86400));
      const std::string when = core::FormatDBTime(at);
      const bool none = text % 8 == 7;
      const std::string query = fmt::format("text number {}", text);
      (void)q.InsertSearch(ctx, {fmt::format("r{:015}", i), when, when.substr(0, 10), "web", query,
                                 "", "", "", none ? 0 : 5, false, false});
      if (!none && unit(rng) < 0.33) (void)q.MarkOpened(ctx, when.substr(0, 10), query);
    }
    (void)tx->Commit();
  }
};

Store& store() {
  static Store s;
  return s;
}

void BM_Report(benchmark::State& state) {
  services::SearchLog log(*store().db, {});
  const std::string from = state.range(0) == 30 ? "2026-03-02" : "2026-01-01";
  for (auto _ : state) {
    auto rep = log.Report(core::Context::Background(), from, "2026-03-31");
    if (!rep) state.SkipWithError(rep.error().Message().c_str());
    benchmark::DoNotOptimize(rep);
  }
}
BENCHMARK(BM_Report)->Arg(30)->Arg(90)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RecordAndFlush(benchmark::State& state) {
  services::SearchLog log(*store().db, {});
  for (auto _ : state) {
    for (int i = 0; i < 256; ++i) {
      benchmark::DoNotOptimize(
          log.Record({.Surface = "api", .Query = "install guide", .Hits = 12}));
    }
    if (!log.Flush(core::Context::Background())) state.SkipWithError("flush failed");
  }
  state.SetItemsProcessed(state.iterations() * 256);
}
BENCHMARK(BM_RecordAndFlush)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
