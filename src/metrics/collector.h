// Collector: the gauges read from the index, the indexer and the database at each scrape.
//
// The two store reads share one 3-second limit; the index size is a walk of the index directory,
// cached for 30 seconds (concurrent scrapes wait for one walk).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "core/context.h"
#include "core/error.h"
#include "obs/registry.h"
#include "services/indexer.h"
#include "services/stats.h"

namespace tessary::metrics {

// What the collector reads.
class Source {
 public:
  virtual ~Source() = default;
  virtual Result<uint64_t> IndexCount() = 0;
  virtual Result<services::Stats> Stats(const core::Context& ctx) = 0;
  virtual Result<services::IndexStatus> Status(const core::Context& ctx) = 0;
};

class Collector final : public obs::Collector {
 public:
  // `lastRunSeconds`, when given, answers the monotonic duration of the last run this process
  // finished; it is preferred to the recorded timestamps' difference (whole seconds).
  Collector(Source& src, std::string indexDir,
            std::function<std::optional<double>()> lastRunSeconds = {},
            std::chrono::milliseconds storeLimit = std::chrono::seconds(3));
  void Collect(std::vector<obs::Family>& out) override;

 private:
  uint64_t indexSize();

  Source& src_;
  std::string indexDir_;
  std::function<std::optional<double>()> lastRunSeconds_;
  std::chrono::milliseconds storeLimit_;
  std::mutex mu_;
  std::optional<std::chrono::steady_clock::time_point> sizeAt_;
  uint64_t sizeSize_ = 0;
};

}  // namespace tessary::metrics
