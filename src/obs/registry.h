// A small Prometheus metrics registry: counters, gauges and histograms with label vectors,
// scrape-time collectors, and the text exposition format 0.0.4.
//
//   obs::Registry reg;
//   auto& req = reg.NewCounterVec("app_requests_total", "Requests.", {"route", "code"});
//   req.With({"GET /", "200"}).Add(1);
//   reg.Register(std::make_shared<obs::ProcessCollector>());
//   std::string text = reg.Expose();     // "# HELP app_requests_total Requests.\n# TYPE ..."
//
// Instruments are created once, before serving; their children are safe to update from any
// thread. Expose may run concurrently with updates and with other Expose calls.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessary::obs {

// One exposed line's worth: name suffix ("", "_bucket", "_sum", "_count"), labels and value.
struct Sample {
  std::string suffix;
  std::vector<std::pair<std::string, std::string>> labels;
  double value = 0;
};

// One metric family as exposed.
struct Family {
  std::string name;
  std::string help;
  std::string type;  // "counter", "gauge", "histogram" or "untyped"
  std::vector<Sample> samples;
};

// Produces families at scrape time.
class Collector {
 public:
  virtual ~Collector() = default;
  virtual void Collect(std::vector<Family>& out) = 0;
};

class Counter {
 public:
  // Adds `v` (not below 0; a negative value is ignored).
  void Add(double v = 1);
  double Value() const { return v_.load(std::memory_order_relaxed); }

 private:
  std::atomic<double> v_{0};
};

class Gauge {
 public:
  void Set(double v) { v_.store(v, std::memory_order_relaxed); }
  void Add(double v);
  double Value() const { return v_.load(std::memory_order_relaxed); }

 private:
  std::atomic<double> v_{0};
};

class Histogram {
 public:
  explicit Histogram(const std::vector<double>* buckets);
  void Observe(double v);
  // Cumulative counts per bucket (upper bounds as given), then sum and count.
  void Snapshot(std::vector<uint64_t>& cumulative, double& sum, uint64_t& count) const;

 private:
  const std::vector<double>* buckets_;
  mutable std::mutex mu_;
  std::vector<uint64_t> counts_;
  double sum_ = 0;
  uint64_t count_ = 0;
};

// A family of children of one kind, one per combination of label values. With no label names
// it has exactly one child, With({}).
template <class T>
class Vec;

class Registry {
 public:
  Registry();
  ~Registry();
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  // Instruments. A name already taken or not a valid metric name aborts: both are programming
  // errors.
  Vec<Counter>& NewCounterVec(std::string name, std::string help,
                              std::vector<std::string> labels = {});
  Vec<Gauge>& NewGaugeVec(std::string name, std::string help, std::vector<std::string> labels = {});
  Vec<Histogram>& NewHistogramVec(std::string name, std::string help, std::vector<double> buckets,
                                  std::vector<std::string> labels = {});
  void Register(std::shared_ptr<Collector> c);

  // Every family of the instruments and collectors, sorted by name; families of one name from
  // several sources are merged.
  std::vector<Family> Gather() const;
  // Gather in the text format 0.0.4.
  std::string Expose() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The content type of Expose's text.
inline constexpr std::string_view kExpositionContentType =
    "text/plain; version=0.0.4; charset=utf-8";

// Writes families in the text format: HELP text escaped (backslash, line feed), label values
// escaped (backslash, double quote, line feed), a label value that is not valid UTF-8 with its
// invalid bytes replaced by U+FFFD.
std::string FormatText(const std::vector<Family>& families);
// A value as the format writes it: shortest round-trip form, "+Inf", "-Inf", "NaN".
std::string FormatValue(double v);
// Whether `name` is a valid metric name ([a-zA-Z_:][a-zA-Z0-9_:]*).
bool ValidMetricName(std::string_view name);

// The process's own series, read from /proc at each scrape: process_cpu_seconds_total,
// process_resident_memory_bytes, process_virtual_memory_bytes, process_open_fds,
// process_max_fds, process_start_time_seconds, and process_threads.
class ProcessCollector final : public Collector {
 public:
  void Collect(std::vector<Family>& out) override;
};

template <class T>
class Vec {
 public:
  Vec(std::string name, std::string help, std::string type, std::vector<std::string> labels,
      std::vector<double> buckets = {})
      : name_(std::move(name)),
        help_(std::move(help)),
        type_(std::move(type)),
        labels_(std::move(labels)),
        buckets_(std::move(buckets)) {}

  // The child for these label values (created at 0 on first use). A count of values other than
  // the count of label names aborts.
  T& With(const std::vector<std::string>& values);
  const std::string& Name() const { return name_; }
  void collect(std::vector<Family>& out) const;

 private:
  std::string name_, help_, type_;
  std::vector<std::string> labels_;
  std::vector<double> buckets_;
  mutable std::mutex mu_;
  std::map<std::vector<std::string>, std::unique_ptr<T>> children_;
};

}  // namespace tessary::obs
