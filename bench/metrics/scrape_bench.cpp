// Scrape time of GET /metrics over loopback with 10,000 series: 5,000 counter children and
// 5,000 samples of a scrape-time collector (as many product versions), beside the program's own
// instruments. Prints the median and the 95th percentile of 100 scrapes and the body size.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "http/client.h"
#include "metrics/metrics.h"

namespace {

// Scrape-time collector: each Collect call builds a new family of 100 products by 50 versions,
// 5,000 gauge samples, so building them is part of every timed scrape.
class Versions final : public tessary::obs::Collector {
 public:
  void Collect(std::vector<tessary::obs::Family>& out) override {
    tessary::obs::Family f{
        "bench_documents_by_version", "Documents per product version.", "gauge", {}};
    for (int p = 0; p < 100; ++p) {
      for (int v = 0; v < 50; ++v) {
        // The version label runs from "0.0" to "4.9" (v = 23 gives "2.3"), and the value is p * v,
        // so every sample of product 0 or version 0.0 is 0.
        f.samples.push_back({"",
                             {{"product", "product-" + std::to_string(p)},
                              {"version", std::to_string(v / 10) + "." + std::to_string(v % 10)}},
                             static_cast<double>(p * v)});
      }
    }
    out.push_back(std::move(f));
  }
};

}  // namespace

int main() {
  using namespace tessary;
  metrics::Metrics m("bench");
  auto& vec = m.Registry().NewCounterVec("bench_requests_total", "Requests.", {"route", "code"});
  // 250 routes by 20 codes (200 to 219) make the 5,000 counter children; each one gets r + c once,
  // so the first child stays at 0.
  for (int r = 0; r < 250; ++r) {
    for (int c = 0; c < 20; ++c) {
      vec.With({"GET /route/" + std::to_string(r), std::to_string(200 + c)}).Add(r + c);
    }
  }
  m.Registry().Register(std::make_shared<Versions>());

  const std::string addr = "127.0.0.1:19391";
  auto ctx = core::Context::Background().WithCancel();
  // Serve runs on its own thread with the cancellable context; its result is discarded.
  std::thread server([&] { (void)m.Serve(ctx, addr); });
  http::Client client({.timeout = std::chrono::seconds(10)});
  size_t bytes = 0;
  // Up to 50 tries, 100 ms apart, while the listener starts. The first successful scrape is not
  // timed; it only gives the body size, which stays 0 if every try fails.
  for (int i = 0; i < 50; ++i) {  // wait for the listener
    if (auto r = client.Get("http://" + addr + "/metrics"); r && r->status == 200) {
      bytes = r->body.size();
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  std::vector<double> ms;
  for (int i = 0; i < 100; ++i) {
    auto start = std::chrono::steady_clock::now();
    auto r = client.Get("http://" + addr + "/metrics");
    auto took = std::chrono::steady_clock::now() - start;
    if (!r || r->status != 200) {
      std::fprintf(stderr, "scrape failed\n");
      return 1;
    }
    ms.push_back(std::chrono::duration<double, std::milli>(took).count());
  }
  // After sorting the 100 samples, ms[50] serves as the median and ms[95] as the 95th percentile.
  std::sort(ms.begin(), ms.end());
  std::printf("scrapes: 100, body %zu bytes, median %.2f ms, p95 %.2f ms\n", bytes, ms[50], ms[95]);
  // Cancel comes before join: the join waits for Serve, which was given this context.
  ctx.Cancel();
  server.join();
  return 0;
}
