/*
 * Tests the metrics in four groups. Requests through the middleware are checked by route, method
 * and status. The constructor's zero series and the event counting are checked together. The
 * Collector runs against a fake Source and a temporary index directory. Serve is checked to stop
 * when its context is cancelled. Every check parses nothing: it looks for one whole line of
 * exposition text in the scraped output.
 */
#include "metrics/metrics.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <stdexcept>
#include <thread>

#include "core/log.h"
#include "http/mux.h"
#include "http/testing/testing.h"
#include "metrics/collector.h"

#include "core/testing/temp_dir.h"

namespace tessary::metrics {
namespace {

// The newline on each side makes a match cover a whole line, so "x 1" cannot match inside "x 12".
// The scrape helper adds a leading newline so the first line can match as well.
bool has(const std::string& text, const std::string& line) {
  return text.find("\n" + line + "\n") != std::string::npos;
}

// Each case below goes through the middleware and a real mux, so the labels come from what the mux
// recorded on the request.
TEST(Middleware, LabelsByMatchedPatternMethodAndRecordedStatus) {
  Metrics m("1.2.3");
  http::Mux mux;
  mux.Handle("GET /read/{slug...}", [](http::ResponseWriter& w, http::Request&) { w.Write("x"); });
  mux.Handle("GET /moved", [](http::ResponseWriter& w, http::Request&) {
    w.WriteHeader(302);
    w.Write("moved");
    w.WriteHeader(500);
  });
  http::Handler h = m.Middleware(mux.AsHandler());
  struct Case {
    std::string method, target;
  };
  // The two /read targets share one pattern and set no status, so they count 2 under code 200.
  // /nowhere matches nothing and counts as unmatched with 404. BREW and POST on a GET-only route
  // both give 405; the first gets the method label OTHER.
  for (const Case& c : std::vector<Case>{{"GET", "/read/a/b"},
                                         {"GET", "/read/c"},
                                         {"GET", "/moved"},
                                         {"GET", "/nowhere"},
                                         {"BREW", "/moved"},
                                         {"POST", "/moved"}}) {
    http::ResponseRecorder w;
    auto r = http::NewTestRequest(c.method, c.target);
    h(w, r);
  }
  std::string text = m.Registry().Expose();
  EXPECT_TRUE(
      has(text,
          R"(tessary_http_requests_total{route="GET /read/{slug...}",method="GET",code="200"} 2)"))
      << text;
  EXPECT_TRUE(
      has(text, R"(tessary_http_requests_total{route="GET /moved",method="GET",code="302"} 1)"));
  EXPECT_TRUE(
      has(text, R"(tessary_http_requests_total{route="unmatched",method="GET",code="404"} 1)"));
  EXPECT_TRUE(
      has(text, R"(tessary_http_requests_total{route="unmatched",method="OTHER",code="405"} 1)"));
  EXPECT_TRUE(
      has(text, R"(tessary_http_requests_total{route="unmatched",method="POST",code="405"} 1)"));
  EXPECT_TRUE(has(
      text, R"(tessary_http_request_duration_seconds_count{route="GET /moved",method="GET"} 1)"));
  // Every request has finished, so each increment has been taken back.
  EXPECT_TRUE(has(text, "tessary_http_requests_in_flight 0"));
}

// Checks that untouched combinations already read 0 and that each observer method moves its own
// series.
TEST(Metrics, ObserverCountsAndFixedLabelsStartAtZero) {
  Metrics m("1.2.3");
  std::string text = m.Registry().Expose();
  EXPECT_TRUE(has(text, R"(tessary_search_requests_total{surface="api",outcome="unavailable"} 0)"));
  EXPECT_TRUE(has(text, R"(tessary_logins_total{provider="oidc",result="denied"} 0)"));
  EXPECT_TRUE(
      has(text, R"(tessary_index_runs_total{mode="full",trigger="watch",status="failed"} 0)"));
  EXPECT_NE(text.find("tessary_build_info{version=\"1.2.3\",toolchain=\""), std::string::npos);

  // A 3 ms search lands in the 0.005 bucket and a 30 ms search does not, so that bucket reads 1
  // while the count reads 2.
  m.SearchDone("web", "hits", std::chrono::milliseconds(3), true);
  m.SearchDone("web", "none", std::chrono::milliseconds(30), false);
  m.Login("mock", "ok");
  m.GuestRedemption("throttled");
  m.APIAuthFailure("no-role");
  // A run of 1.5 s is above the le="1" bound and within le="2", which gives bucket counts 0 and 1
  // and a sum of 1.5.
  m.IndexRunDone({.Mode = "incremental",
                  .Trigger = "watch",
                  .Status = "succeeded",
                  .Took = std::chrono::milliseconds(1500),
                  .Failed = 2});
  m.SearchLogError();
  m.WatcherEvent();
  m.WatcherRun();
  m.SetWatcherEnabled(true);
  text = m.Registry().Expose();
  for (const char* line : {
           R"(tessary_search_requests_total{surface="web",outcome="hits"} 1)",
           R"(tessary_search_duration_seconds_bucket{surface="web",le="0.005"} 1)",
           R"(tessary_search_duration_seconds_count{surface="web"} 2)",
           "tessary_search_suggestions_total 1",
           R"(tessary_logins_total{provider="mock",result="ok"} 1)",
           R"(tessary_guest_redemptions_total{result="throttled"} 1)",
           R"(tessary_api_auth_failures_total{reason="no-role"} 1)",
           R"(tessary_index_runs_total{mode="incremental",trigger="watch",status="succeeded"} 1)",
           R"(tessary_index_run_duration_seconds_bucket{le="1"} 0)",
           R"(tessary_index_run_duration_seconds_bucket{le="2"} 1)",
           "tessary_index_run_duration_seconds_sum 1.5",
           "tessary_watcher_events_total 1",
           "tessary_watcher_triggered_runs_total 1",
           "tessary_watcher_enabled 1",
           "tessary_index_failed_documents_total 2",
           "tessary_index_last_run_failed_documents 2",
           "tessary_search_log_errors_total 1",
       }) {
    EXPECT_TRUE(has(text, line)) << line;
  }
  // The same 1.5 s comes back through the atomic that IndexRunDone stored.
  EXPECT_EQ(m.LastRunSeconds(), 1.5);
}

// IndexCount always succeeds, while fail turns both context-bound reads into errors. Status hands
// back whatever last holds, so an empty last means no finished run.
class FakeSource : public Source {
 public:
  bool fail = false;
  std::optional<services::IndexRun> last;
  Result<uint64_t> IndexCount() override { return uint64_t{42}; }
  Result<services::Stats> Stats(const core::Context&) override {
    if (fail) return Fail(Error::New("database is locked"));
    services::Stats s;
    s.DocumentsByVersion = {{"acme", "2.1", 7}, {"bad\xff", "1", 1}};
    s.GuestCodes = {{"active", 1}, {"expired", 0}, {"revoked", 2}};
    s.ActiveSessions = 3;
    return s;
  }
  Result<services::IndexStatus> Status(const core::Context&) override {
    if (fail) return Fail(Error::New("database is locked"));
    services::IndexStatus st;
    st.Last = last;
    return st;
  }
};

class CollectorTest : public ::testing::Test {
 protected:
  // The files add up to 100 + 20 = 120 bytes, one of them in a subdirectory. The log sink collects
  // log lines so tests can assert on the warnings.
  void SetUp() override {
    std::filesystem::create_directories(dir_ / "sub");
    write("a", 100);
    write("sub/b", 20);
    core::log::SetSink([this](std::string_view line) { logs_ += std::string(line) + "\n"; });
  }
  // The sink is cleared so that no later logging writes into this fixture's string after the
  // fixture is gone.
  void TearDown() override { core::log::SetSink(nullptr); }
  void write(const std::string& name, size_t n) {
    std::ofstream(dir_ / name) << std::string(n, 'x');
  }
  // The leading newline lets has() match the first line of the text.
  std::string scrape(Collector& c) {
    std::vector<obs::Family> fams;
    c.Collect(fams);
    return "\n" + obs::FormatText(fams);
  }
  core::testing::TempDir tmp_{"tessary-collector"};
  std::filesystem::path dir_ = tmp_.path();
  std::string logs_;
};

// With no last run in the status, none of the last_run gauges may appear at all.
TEST_F(CollectorTest, GaugesWithoutLastRunAndCachedSize) {
  FakeSource src;
  Collector c(src, dir_.string());
  std::string text = scrape(c);
  EXPECT_TRUE(has(text, "tessary_index_documents 42"));
  EXPECT_TRUE(has(text, "tessary_index_size_bytes 120"));
  EXPECT_TRUE(has(text, "tessary_index_running 0"));
  EXPECT_EQ(text.find("tessary_index_last_run"), std::string::npos);
  EXPECT_TRUE(has(text, R"(tessary_index_documents_by_version{product="acme",version="2.1"} 7)"));
  // A directory name that is not UTF-8 keeps the scrape valid.
  EXPECT_TRUE(
      has(text, "tessary_index_documents_by_version{product=\"bad\xEF\xBF\xBD\",version=\"1\"} 1"));
  EXPECT_TRUE(has(text, R"(tessary_guest_codes{state="revoked"} 2)"));
  EXPECT_TRUE(has(text, "tessary_sessions_active 3"));

  // The new file makes the disk hold 1120 bytes, but the second scrape comes well within 30 s of
  // the first, so it still reports the cached 120.
  write("c", 1000);  // within 30 s the cached size stands
  EXPECT_TRUE(has(scrape(c), "tessary_index_size_bytes 120"));
}

// The collector without a callback derives the duration from the timestamps. The second
// collector's callback value replaces that difference.
TEST_F(CollectorTest, LastRunGauges) {
  FakeSource src;
  services::IndexRun run;
  run.Status = services::RunStatus::kFailed;
  run.StartedAt = core::Time(std::chrono::seconds(1000));
  run.FinishedAt = core::Time(std::chrono::seconds(1004));
  run.Added = 5;
  src.last = run;
  Collector whole(src, dir_.string());
  std::string text = scrape(whole);
  EXPECT_TRUE(has(text, "tessary_index_last_run_timestamp_seconds 1004"));
  EXPECT_TRUE(has(text, "tessary_index_last_run_duration_seconds 4"));
  EXPECT_TRUE(has(text, "tessary_index_last_run_success 0"));
  EXPECT_TRUE(has(text, R"(tessary_index_last_run_documents{kind="added"} 5)"));
  EXPECT_TRUE(has(text, R"(tessary_index_last_run_documents{kind="failed"} 0)"));
  Collector monotonic(src, dir_.string(), [] { return std::optional<double>(3.25); });
  EXPECT_TRUE(has(scrape(monotonic), "tessary_index_last_run_duration_seconds 3.25"));
}

// A missing directory yields a size of 0, and both failed reads drop only their own gauges. Each
// failed read leaves a warning in the captured logs.
TEST_F(CollectorTest, FailingDatabaseStillAnswersCountAndSize) {
  FakeSource src;
  src.fail = true;
  Collector c(src, (dir_ / "missing").string());
  std::string text = scrape(c);
  EXPECT_TRUE(has(text, "tessary_index_documents 42"));
  EXPECT_TRUE(has(text, "tessary_index_size_bytes 0"));
  EXPECT_EQ(text.find("tessary_index_running"), std::string::npos);
  EXPECT_EQ(text.find("tessary_sessions_active"), std::string::npos);
  EXPECT_NE(logs_.find("metrics: reading the index status"), std::string::npos);
  EXPECT_NE(logs_.find("metrics: reading the statistics"), std::string::npos);
}

// Cancel may run before Serve has started listening, so the test needs only that Serve returns
// without error once the context has ended.
TEST(MetricsServe, ServesAndStopsWithTheContext) {
  Metrics m("1.2.3");
  core::Context ctx = core::Context::Background().WithCancel();
  std::promise<Result<void>> done;
  auto fut = done.get_future();
  // Port 0 cannot be read back here, so only the shutdown path is exercised.
  std::thread t([&] { done.set_value(m.Serve(ctx, "127.0.0.1:0")); });
  ctx.Cancel();
  EXPECT_TRUE(fut.get().has_value());
  t.join();
}

}  // namespace
}  // namespace tessary::metrics
