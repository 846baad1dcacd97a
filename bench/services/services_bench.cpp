// SessionService::Get and TokenService::Authenticate on a real database file, from 1 and 8
// threads. Besides Google Benchmark's mean time per call, every call is timed on its own and the
// median ("p50_us") and 99th percentile ("p99_us") per thread are reported, averaged over the
// threads.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/context.h"
#include "core/log.h"
#include "services/db/db.h"
#include "services/sessions.h"
#include "services/tokens.h"
#include "services/users.h"

namespace tessary::services {
namespace {

// Shared by every benchmark thread. session_id and token hold the last session and token created
// in setUp, and the benchmarks look those up.
struct Env {
  std::string dir;
  std::unique_ptr<db::DB> db;
  std::unique_ptr<SessionService> sessions;
  std::unique_ptr<TokenService> tokens;
  std::string session_id;
  std::string token;
};

// Created by setUp before any benchmark runs and deleted by tearDown after all of them; the
// benchmarks use it without a check.
Env* env = nullptr;

void setUp() {
  env = new Env;
  std::string tmpl = (std::filesystem::temp_directory_path() / "tessary-bench-XXXXXX").string();
  // mkdtemp replaces the XXXXXX of tmpl in place and creates the directory, so it gets tmpl's
  // writable buffer.
  env->dir = ::mkdtemp(tmpl.data());
  auto ctx = core::Context::Background();
  auto opened = db::Open(ctx, env->dir);
  // Any failure during setup aborts the process, since no benchmark could run without this data.
  if (!opened) std::abort();
  env->db = std::move(*opened);
  UserService users(*env->db);
  env->sessions = std::make_unique<SessionService>(*env->db);
  env->tokens = std::make_unique<TokenService>(*env->db);
  // A realistic table: many users, sessions and tokens besides the ones looked up.
  for (int i = 0; i < 2000; ++i) {
    std::string id = "user" + std::to_string(i);
    if (!users.Upsert(ctx, id, id + "@example.com", "User " + std::to_string(i),
                      {"tessary_member"})) {
      std::abort();
    }
    auto s = env->sessions->Create(ctx, id, {"tessary_member"});
    auto t =
        env->tokens->Create(ctx, id, std::chrono::system_clock::now() + std::chrono::hours(24));
    if (!s || !t) std::abort();
    // These are overwritten on each pass, so the pair looked up belongs to user1999, the last user
    // created.
    env->session_id = s->ID;
    env->token = t->Text;
  }
}

void tearDown() {
  // The directory name is copied first because delete frees env, and dir with it.
  std::string dir = env->dir;
  delete env;
  std::filesystem::remove_all(dir);
}

template <class F>
void timed(benchmark::State& state, F call) {
  // Each call is timed on its own, besides Google Benchmark's own timing, and each thread keeps
  // its own samples.
  std::vector<double> us;
  us.reserve(1 << 16);
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    bool ok = call();
    auto t1 = std::chrono::steady_clock::now();
    // A failed call marks the run as skipped and stops the loop; samples taken before it are still
    // reported.
    if (!ok) {
      state.SkipWithError("call failed");
      break;
    }
    us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
  }
  if (us.empty()) return;
  std::sort(us.begin(), us.end());
  // With 1,000 samples, p50 is us[500] and p99 is us[min(999, 990)] = us[990]. kAvgThreads
  // averages each thread's value.
  state.counters["p50_us"] = benchmark::Counter(us[us.size() / 2], benchmark::Counter::kAvgThreads);
  state.counters["p99_us"] = benchmark::Counter(us[std::min(us.size() - 1, us.size() * 99 / 100)],
                                                benchmark::Counter::kAvgThreads);
  // kIsRate divides the call count by the elapsed time, which gives calls per second.
  state.counters["calls_per_s"] =
      benchmark::Counter(static_cast<double>(us.size()), benchmark::Counter::kIsRate);
}

void BM_SessionGet(benchmark::State& state) {
  auto ctx = core::Context::Background();
  timed(state, [&] { return env->sessions->Get(ctx, env->session_id).has_value(); });
}
// Runs with 1 and then 8 threads, all looking up the same session.
BENCHMARK(BM_SessionGet)->Threads(1)->Threads(8)->UseRealTime();

void BM_TokenAuthenticate(benchmark::State& state) {
  auto ctx = core::Context::Background();
  timed(state, [&] { return env->tokens->Authenticate(ctx, env->token).has_value(); });
}
BENCHMARK(BM_TokenAuthenticate)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace
}  // namespace tessary::services

int main(int argc, char** argv) {
  // An empty sink drops every log line written while the benchmarks run.
  tessary::core::log::SetSink([](std::string_view) {});
  benchmark::Initialize(&argc, argv);
  // setUp runs once, after flags are parsed, so building the tables is part of no benchmark's
  // time.
  tessary::services::setUp();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The database directory is removed only after all benchmarks have run and the library has shut
  // down.
  tessary::services::tearDown();
  return 0;
}
