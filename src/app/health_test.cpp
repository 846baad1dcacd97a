/*
 * Tests the pure parts of the health report: the indexing check's verdict for each state of the
 * indexer, the overall status and the JSON of a report, and the URL the check command builds from
 * a listen address.
 */
#include "app/health.h"

#include <gtest/gtest.h>

namespace tessary::app {
namespace {

using namespace std::chrono_literals;

// Each case gives the indexer status and whether it could be read, and the Check expected back;
// the message is compared exactly, so rewording one in evalIndexing means changing it here too.
TEST(Health, Indexing) {
  // A fixed instant keeps the ages of the runs below exact.
  const core::Time now = core::Time(std::chrono::seconds(1'772'445'600));  // 2026-03-02 10:00 UTC
  services::IndexRun current;
  // Thirty-one minutes is past the limit; the case with exactly 30 minutes still answers "ok", so
  // only a run older than 30 minutes counts as degraded.
  current.StartedAt = now - 31min;
  services::IndexRun failed;
  failed.Status = services::RunStatus::kFailed;
  struct Case {
    bool running;
    std::optional<services::IndexRun> current, last;
    bool read;
    Check want;
  } cases[] = {
      {false, {}, {}, false, {"degraded", "not checked: the database does not answer"}},
      {true,
       current,
       {},
       true,
       {"degraded", "an index run has been going on for more than 30 minutes"}},
      {true,
       services::IndexRun{.StartedAt = now - 30min},
       {},
       true,
       {"ok", "an index run is in progress"}},
      {false, {}, failed, true, {"degraded", "the last index run failed"}},
      // Files a run could not read make it no failed run: the report stays ok.
      {false,
       {},
       services::IndexRun{.Status = services::RunStatus::kSucceeded, .Failed = 3},
       true,
       {"ok", ""}},
      {false, {}, {}, true, {"ok", ""}},
  };
  for (const auto& c : cases) {
    services::IndexStatus st;
    st.Running = c.running;
    st.Current = c.current;
    st.Last = c.last;
    Check got = evalIndexing(st, c.read, now);
    // Printing the expected message on failure shows which case broke.
    EXPECT_EQ(got.Status, c.want.Status) << c.want.Message;
    EXPECT_EQ(got.Message, c.want.Message);
  }
}

TEST(Health, OverallStatusAndJSON) {
  // The fields are Status, Version, UptimeSeconds and Checks, in that order; "b" comes before "a"
  // here so that the expected JSON shows the checks sorted by name.
  HealthReport rep{"", "1.0", 7, {{"b", {"degraded", "slow"}}, {"a", {"ok", ""}}}};
  rep.Status = overallStatus(rep.Checks);
  EXPECT_EQ(rep.Status, "degraded");
  // The "ok" check has an empty message, so its object has no "message" key; the JSON ends with a
  // newline.
  EXPECT_EQ(
      reportJSON(rep),
      R"({"status":"degraded","version":"1.0","uptimeSeconds":7,"checks":{"a":{"status":"ok"},"b":{"status":"degraded","message":"slow"}}})"
      "\n");
  // One failed check outranks any degraded one.
  rep.Checks["c"] = {"failed", "x"};
  EXPECT_EQ(overallStatus(rep.Checks), "unhealthy");
}

TEST(Health, CheckURLReachesTheListenerOnLoopback) {
  struct Case {
    std::string addr, want;
  } cases[] = {
      {"", "http://127.0.0.1:8080/healthz"},
      {":9000", "http://127.0.0.1:9000/healthz"},
      {"127.0.0.1:8080", "http://127.0.0.1:8080/healthz"},
      {"0.0.0.0:8080", "http://127.0.0.1:8080/healthz"},
      {"localhost:8080", "http://localhost:8080/healthz"},
      {"[::1]:8080", "http://[::1]:8080/healthz"},
      {"[::]:8080", "http://[::1]:8080/healthz"},
  };
  for (const auto& c : cases) EXPECT_EQ(checkURL(c.addr, false), c.want) << c.addr;
  // With live set, the path is /livez instead of /healthz.
  EXPECT_EQ(checkURL(":1", true), "http://127.0.0.1:1/livez");
}

}  // namespace
}  // namespace tessary::app
