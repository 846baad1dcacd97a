// The metrics listener of the real binary: a scrape after searches, logins, API calls and index
// runs passes `promtool check metrics`, and a real Prometheus server on loopback scrapes it.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/context.h"
#include "core/timefmt.h"
#include "core/url.h"
#include "http/client.h"
#include "http/header.h"
#include "services/db/db.h"
#include "services/tokens.h"
#include "services/users.h"
#include "support/child.h"
#include "support/process.h"
#include "support/wait_http.h"

namespace tessary::testing {
namespace {

using namespace std::chrono_literals;

// A file that cannot be opened yields an empty string.
std::string readAll(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// system returns 0 only when the shell's "command -v" finds the tool; its output is discarded.
bool onPath(const char* tool) {
  return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// Each test starts its own serve process with a site port and a separate metrics port. It waits
// until the startup index run has finished and both listeners answer.
class MetricsListener : public ::testing::Test {
 protected:
  void SetUp() override {
    // Failing here stops the test before any server is started.
    ASSERT_TRUE(onPath("promtool") && onPath("prometheus"))
        << "the Debian package prometheus is required (scripts/install-deps.sh installs it)";
    port_ = FreePort();
    metricsPort_ = FreePort();
    server_ = std::make_unique<Process>(
        std::vector<std::string>{"serve"},
        std::map<std::string, std::string>{
            {"TESSARY_DATA_DIR", data_.path()},
            {"TESSARY_DOCS_DIR", SourceDir() + "/examples/docs"},
            {"TESSARY_AUTH_MODE", "mock"},
            {"TESSARY_MOCK_AUTH_FILE", SourceDir() + "/examples/mock-users.json"},
            {"TESSARY_WATCH", "false"},
            {"TESSARY_LISTEN_ADDR", "127.0.0.1:" + std::to_string(port_)},
            {"TESSARY_METRICS_ADDR", "127.0.0.1:" + std::to_string(metricsPort_)}});
    // The scrape test expects the startup run's counter, so the run must be finished before
    // traffic begins.
    ASSERT_TRUE(server_->WaitForOutput("\"index run finished\"")) << server_->Output();
    ASSERT_TRUE(WaitForHTTP(base() + "/livez")) << server_->Output();
    ASSERT_TRUE(WaitForHTTP("http://127.0.0.1:" + std::to_string(metricsPort_) + "/metrics"))
        << server_->Output();
  }

  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // On a failed request it returns "", so the callers' searches for expected lines fail instead of
  // crashing.
  std::string scrape() {
    auto resp = client_.Get("http://127.0.0.1:" + std::to_string(metricsPort_) + "/metrics");
    EXPECT_TRUE(resp.has_value());
    if (!resp) return "";
    EXPECT_EQ(resp->status, 200);
    // The Prometheus text exposition format's content type.
    EXPECT_EQ(resp->headers.Get("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
    return resp->body;
  }

  // Logins, API calls with and without a token, searches and an index run through the API.
  void traffic() {
    auto r = client_.PostForm(base() + "/login/mock", {{"sub", "mock-admin-0001"}},
                              {{"Origin", base()}});
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->status, 303);
    // A search on the website with the session the login handed out.
    const std::string setCookie = r->headers.Get("Set-Cookie");
    // Keeps only the name=value pair before the first ';', dropping the cookie attributes.
    const std::string session = setCookie.substr(0, setCookie.find(';'));
    ASSERT_TRUE(session.starts_with("tessary_session=")) << setCookie;
    auto page = client_.Get(base() + "/search?q=install", {{"Cookie", session}});
    ASSERT_TRUE(page.has_value());
    EXPECT_EQ(page->status, 200) << page->body;
    // Only the request is checked. The scrape still expects exactly one successful mock login, so
    // this login with sub "nobody" must not count as ok.
    ASSERT_TRUE(client_.PostForm(base() + "/login/mock", {{"sub", "nobody"}}, {{"Origin", base()}})
                    .has_value());

    auto ctx = core::Context::Background();
    // The test opens the server's database itself to create an API token for the admin, valid for
    // one hour.
    auto db = services::db::Open(ctx, data_.path());
    ASSERT_TRUE(db.has_value());
    auto token = services::TokenService(**db).Create(ctx, "mock-admin-0001",
                                                     std::chrono::system_clock::now() + 1h);
    ASSERT_TRUE(token.has_value()) << token.error().Message();
    http::HeaderMap auth;
    auth.Set("Authorization", "Bearer " + token->Text);

    // Three searches through the API. The scrape checks only that the api/hits series exists, not
    // its value.
    for (const char* q : {"install", "zzzqqq", "instal"}) {
      auto s = client_.Get(base() + "/api/search?q=" + q, auth);
      ASSERT_TRUE(s.has_value());
      EXPECT_EQ(s->status, 200) << s->body;
    }
    // No Authorization header, which the scrape expects as one failure with reason "missing".
    EXPECT_EQ(client_.Get(base() + "/api/search?q=x")->status, 401);
    // The run is accepted with 202 and finishes later. The loop below scrapes every 100ms, up to
    // 300 times (about 30 seconds), until its succeeded counter appears.
    auto run = client_.PostJSON(base() + "/api/index/runs", R"({"mode":"incremental"})", auth);
    ASSERT_TRUE(run.has_value());
    EXPECT_EQ(run->status, 202) << run->body;
    const std::string apiRun =
        "tessary_index_runs_total{mode=\"incremental\",trigger=\"api\",status=\"succeeded\"} 1\n";
    bool finished = false;
    for (int i = 0; i < 300 && !finished; ++i) {
      finished = scrape().find(apiRun) != std::string::npos;
      if (!finished) std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(finished) << server_->Output();
    // A path no route matches, counted under route "unmatched".
    EXPECT_EQ(client_.Get(base() + "/nowhere")->status, 404);
    (*db)->Close();
  }

  TempDir data_;
  int port_ = 0, metricsPort_ = 0;
  std::unique_ptr<Process> server_;
  http::Client client_{{.timeout = 10s}};
};

TEST_F(MetricsListener, ScrapePassesPromtoolAndCountsTheTraffic) {
  traffic();
  std::string text = scrape();
  // Each expected string starts with "\n", so a name cannot match the tail of a longer metric
  // name. The ones ending in " 1\n" also pin the value.
  for (const char* want : {
           "\ntessary_search_requests_total{surface=\"api\",outcome=\"hits\"} ",
           "\ntessary_search_requests_total{surface=\"web\",outcome=\"hits\"} 1\n",
           "\ntessary_http_requests_total{route=\"GET /search\",method=\"GET\",code=\"200\"} "
           "1\n",
           "\ntessary_logins_total{provider=\"mock\",result=\"ok\"} 1\n",
           "\ntessary_api_auth_failures_total{reason=\"missing\"} 1\n",
           "\ntessary_index_runs_total{mode=\"incremental\",trigger=\"startup\",status="
           "\"succeeded\"} 1\n",
           "\ntessary_http_requests_total{route=\"POST /login/mock\",method=\"POST\",code=\"303\"} "
           "1\n",
           "\ntessary_http_requests_total{route=\"unmatched\",method=\"GET\",code=\"404\"} 1\n",
           "\ntessary_index_documents ",
           "\ntessary_index_last_run_success 1\n",
           "\ntessary_sessions_active 1\n",
           "\nprocess_resident_memory_bytes ",
       }) {
    EXPECT_NE(text.find(want), std::string::npos) << want << "\n" << text;
  }
  std::string file = data_.path() + "/scrape.txt";
  std::ofstream(file) << text;
  std::string out = data_.path() + "/promtool.txt";
  // The scrape goes to promtool on stdin, and its output is kept in a file to print on failure. rc
  // is 0 only when the check passes.
  int rc = std::system(("promtool check metrics < " + file + " > " + out + " 2>&1").c_str());
  EXPECT_EQ(rc, 0) << readAll(out);
}

TEST_F(MetricsListener, PrometheusScrapesTheListener) {
  traffic();
  int promPort = FreePort();
  std::string config = data_.path() + "/prometheus.yml";
  // Scraping every second, so the target turns up within a few seconds.
  std::ofstream(config) << "global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\n"
                           "scrape_configs:\n  - job_name: tessary\n    static_configs:\n"
                           "      - targets: ['127.0.0.1:"
                        << metricsPort_ << "']\n";
  std::string log = data_.path() + "/prometheus.log";
  // Prometheus writes its log to `log` and stores its data inside the test's temporary directory.
  Child prom(
      {"prometheus", "--config.file=" + config, "--storage.tsdb.path=" + data_.path() + "/tsdb",
       "--web.listen-address=127.0.0.1:" + std::to_string(promPort)},
      log);
  std::string api = "http://127.0.0.1:" + std::to_string(promPort) + "/api/v1/";

  // Bounded polls: the target comes up within a few scrape intervals.
  std::string health;
  nlohmann::json result;
  // Two phases share one bound of 300 polls, 100ms apart. The target list is read until the first
  // target is "up", then the query repeats until it returns a series.
  for (int i = 0; i < 300 && result.empty(); ++i) {
    std::this_thread::sleep_for(100ms);
    if (health != "up") {
      auto t = client_.Get(api + "targets");
      if (!t || t->status != 200) continue;
      auto targets = nlohmann::json::parse(t->body)["data"]["activeTargets"];
      // Only one target is configured, so the first active one is the listener.
      if (!targets.empty()) health = targets[0]["health"].get<std::string>();
      continue;
    }
    // The percent-encoded selector of the series whose labels are checked below.
    auto q = client_.Get(api +
                         "query?query=tessary_search_requests_total%7Bsurface%3D%22api%22%"
                         "2Coutcome%3D%22hits%22%7D");
    if (!q || q->status != 200) continue;
    result = nlohmann::json::parse(q->body)["data"]["result"];
  }
  ASSERT_EQ(health, "up") << readAll(log);
  ASSERT_EQ(result.size(), 1u) << readAll(log);
  const auto& metric = result[0]["metric"];
  EXPECT_EQ(metric["__name__"], "tessary_search_requests_total");
  EXPECT_EQ(metric["surface"], "api");
  EXPECT_EQ(metric["outcome"], "hits");
  // Prometheus adds the job label from the config's job_name.
  EXPECT_EQ(metric["job"], "tessary");
  // The second element of "value" is the sample as a string; the first is its timestamp.
  EXPECT_NE(result[0]["value"][1].get<std::string>(), "0");
}

}  // namespace
}  // namespace tessary::testing
