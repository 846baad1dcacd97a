/*
 * Implements a metrics registry. Each instrument is created through the Registry, which checks its
 * name and label names and reserves the name. The instrument's Vec holds one child per combination
 * of label values, and callers update those children directly. At scrape time Gather has each Vec
 * copy its children into Family records under the registry lock. It then runs the registered
 * collectors without that lock, sorts the families by name and merges those that share a name, and
 * FormatText renders the result. Locks nest in one order: registry, then Vec, then histogram
 * child.
 */
#include "obs/registry.h"

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <variant>

#include "core/log.h"
#include "core/strings.h"
#include "core/unicode.h"

namespace tessary::obs {

namespace {

// Misuse ends the process after printing the reason, so a caller never gets back a partly created
// instrument or an error value.
[[noreturn]] void programmingError(const std::string& what) {
  std::fprintf(stderr, "metrics: %s\n", what.c_str());
  std::abort();
}

// Backslash and line feed are always escaped, but double quote only when `quote` is set, because
// HELP text is written bare while label values sit inside quotes.
void appendEscaped(std::string& out, std::string_view s, bool quote) {
  for (char c : s) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (quote && c == '"') {
      out += "\\\"";
    } else {
      out += c;
    }
  }
}

void appendLabelValue(std::string& out, std::string_view v) {
  if (core::ValidUTF8(v)) {
    appendEscaped(out, v, true);
    return;
  }
  // The flag is static, so the warning is logged once per process however many values or scrapes
  // contain bad bytes.
  static std::once_flag logged;
  std::call_once(logged, [&] {
    core::log::Warn("metrics: a label value is not valid UTF-8; invalid bytes are replaced",
                    {{"value", core::ToValidUTF8(v)}});
  });
  appendEscaped(out, core::ToValidUTF8(v), true);
}

}  // namespace

void Counter::Add(double v) {
  // The negated test rejects NaN as well as negatives, since NaN >= 0 is false; Add(-5) leaves the
  // value unchanged.
  if (!(v >= 0)) return;
  v_.fetch_add(v, std::memory_order_relaxed);
}

void Gauge::Add(double v) { v_.fetch_add(v, std::memory_order_relaxed); }

// The bounds are borrowed from the owning Vec, which must outlive the child; counts_ has one slot
// per bound, and anything above the last bound is kept only in count_.
Histogram::Histogram(const std::vector<double>* buckets)
    : buckets_(buckets), counts_(buckets->size(), 0) {}

void Histogram::Observe(double v) {
  std::lock_guard lock(mu_);
  // lower_bound finds the first bound not below v, so a value equal to a bound falls in that
  // bucket; with bounds {0.1, 1}, 0.5 goes to index 1 and 7 to none.
  auto it = std::lower_bound(buckets_->begin(), buckets_->end(), v);
  if (it != buckets_->end()) ++counts_[static_cast<size_t>(it - buckets_->begin())];
  sum_ += v;
  ++count_;
}

void Histogram::Snapshot(std::vector<uint64_t>& cumulative, double& sum, uint64_t& count) const {
  std::lock_guard lock(mu_);
  // Per-bucket counts become running totals under the same lock as Observe, so buckets, sum and
  // count agree; counts [1, 1] become [1, 2].
  cumulative.assign(counts_.size(), 0);
  uint64_t acc = 0;
  for (size_t i = 0; i < counts_.size(); ++i) {
    acc += counts_[i];
    cumulative[i] = acc;
  }
  sum = sum_;
  count = count_;
}

template <class T>
T& Vec<T>::With(const std::vector<std::string>& values) {
  // Checked before locking because labels_ never changes after construction.
  if (values.size() != labels_.size()) {
    programmingError(name_ + ": wrong number of label values");
  }
  std::lock_guard lock(mu_);
  auto it = children_.find(values);
  if (it != children_.end()) return *it->second;
  // Creating the child under the lock means two threads asking for the same new values share one
  // child.
  std::unique_ptr<T> child;
  if constexpr (std::is_same_v<T, Histogram>) {
    child = std::make_unique<T>(&buckets_);
  } else {
    child = std::make_unique<T>();
  }
  // The reference is taken before the move and stays valid because the map holds only the pointer
  // and this code adds children but never erases them.
  T& ref = *child;
  children_.emplace(values, std::move(child));
  return ref;
}

template <class T>
void Vec<T>::collect(std::vector<Family>& out) const {
  // A Vec whose With was never called yields a family with no samples, which FormatText then
  // skips.
  Family f{name_, help_, type_, {}};
  std::lock_guard lock(mu_);
  for (const auto& [values, child] : children_) {
    std::vector<std::pair<std::string, std::string>> labels;
    for (size_t i = 0; i < labels_.size(); ++i) labels.emplace_back(labels_[i], values[i]);
    if constexpr (std::is_same_v<T, Histogram>) {
      std::vector<uint64_t> cum;
      double sum = 0;
      uint64_t count = 0;
      // One snapshot per child keeps its bucket, sum and count samples from the same moment.
      child->Snapshot(cum, sum, count);
      for (size_t i = 0; i < buckets_.size(); ++i) {
        auto l = labels;
        l.emplace_back("le", FormatValue(buckets_[i]));
        f.samples.push_back({"_bucket", std::move(l), static_cast<double>(cum[i])});
      }
      auto l = labels;
      l.emplace_back("le", "+Inf");
      // The +Inf bucket is the total count, which includes observations above the last bound.
      f.samples.push_back({"_bucket", std::move(l), static_cast<double>(count)});
      f.samples.push_back({"_sum", labels, sum});
      f.samples.push_back({"_count", labels, static_cast<double>(count)});
    } else {
      f.samples.push_back({"", std::move(labels), child->Value()});
    }
  }
  out.push_back(std::move(f));
}

// Explicit instantiations are needed because the member templates are defined here, not in the
// header.
template class Vec<Counter>;
template class Vec<Gauge>;
template class Vec<Histogram>;

// mu guards every vector here; each Vec lives behind a unique_ptr, so references already returned
// stay valid as the vectors grow.
struct Registry::Impl {
  mutable std::mutex mu;
  std::vector<std::unique_ptr<Vec<Counter>>> counters;
  std::vector<std::unique_ptr<Vec<Gauge>>> gauges;
  std::vector<std::unique_ptr<Vec<Histogram>>> histograms;
  std::vector<std::shared_ptr<Collector>> collectors;
  std::vector<std::string> names;

  // Must be called with mu held. Names are checked across all three kinds, so a counter and a
  // gauge cannot share one.
  void claim(const std::string& name, const std::vector<std::string>& labels) {
    if (!ValidMetricName(name)) programmingError("invalid metric name " + name);
    for (const auto& l : labels) {
      // le is refused because collect adds it to every histogram bucket sample.
      if (!ValidMetricName(l) || l.find(':') != std::string::npos || l == "le" ||
          l.starts_with("__")) {
        programmingError(name + ": invalid label name " + l);
      }
    }
    if (std::find(names.begin(), names.end(), name) != names.end()) {
      programmingError("duplicate metric " + name);
    }
    names.push_back(name);
  }
};

Registry::Registry() : impl_(std::make_unique<Impl>()) {}
Registry::~Registry() = default;

Vec<Counter>& Registry::NewCounterVec(std::string name, std::string help,
                                      std::vector<std::string> labels) {
  std::lock_guard lock(impl_->mu);
  impl_->claim(name, labels);
  impl_->counters.push_back(std::make_unique<Vec<Counter>>(std::move(name), std::move(help),
                                                           "counter", std::move(labels)));
  return *impl_->counters.back();
}

Vec<Gauge>& Registry::NewGaugeVec(std::string name, std::string help,
                                  std::vector<std::string> labels) {
  std::lock_guard lock(impl_->mu);
  impl_->claim(name, labels);
  impl_->gauges.push_back(
      std::make_unique<Vec<Gauge>>(std::move(name), std::move(help), "gauge", std::move(labels)));
  return *impl_->gauges.back();
}

Vec<Histogram>& Registry::NewHistogramVec(std::string name, std::string help,
                                          std::vector<double> buckets,
                                          std::vector<std::string> labels) {
  // is_sorted accepts equal neighbours, so adjacent_find rejects them: {0.1, 0.1} aborts. This
  // runs before the name is claimed.
  if (buckets.empty() || !std::is_sorted(buckets.begin(), buckets.end()) ||
      std::adjacent_find(buckets.begin(), buckets.end()) != buckets.end()) {
    programmingError(name + ": buckets must be increasing");
  }
  std::lock_guard lock(impl_->mu);
  impl_->claim(name, labels);
  impl_->histograms.push_back(std::make_unique<Vec<Histogram>>(
      std::move(name), std::move(help), "histogram", std::move(labels), std::move(buckets)));
  return *impl_->histograms.back();
}

void Registry::Register(std::shared_ptr<Collector> c) {
  std::lock_guard lock(impl_->mu);
  impl_->collectors.push_back(std::move(c));
}

std::vector<Family> Registry::Gather() const {
  std::vector<Family> all;
  std::vector<std::shared_ptr<Collector>> collectors;
  {
    std::lock_guard lock(impl_->mu);
    for (const auto& v : impl_->counters) v->collect(all);
    for (const auto& v : impl_->gauges) v->collect(all);
    for (const auto& v : impl_->histograms) v->collect(all);
    // Copying the shared pointers lets the collectors run after the lock is released, even while
    // Register appends more.
    collectors = impl_->collectors;
  }
  // Collectors run without the registry's lock: they may read slow sources.
  for (const auto& c : collectors) c->Collect(all);

  std::vector<Family> merged;
  // stable_sort keeps the instruments' families ahead of collector families of the same name, so a
  // merged family takes its help and type from the first source.
  std::stable_sort(all.begin(), all.end(),
                   [](const Family& a, const Family& b) { return a.name < b.name; });
  for (auto& f : all) {
    if (!merged.empty() && merged.back().name == f.name) {
      for (auto& s : f.samples) merged.back().samples.push_back(std::move(s));
    } else {
      merged.push_back(std::move(f));
    }
  }
  return merged;
}

std::string Registry::Expose() const { return FormatText(Gather()); }

std::string FormatValue(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  char buf[64];
  // to_chars with no format gives the shortest text that reads back to the same double, such as
  // 0.005 and 1e+21.
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, res.ptr);
}

bool ValidMetricName(std::string_view name) {
  if (name.empty()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    // A digit is allowed only after the first character, so 1abc fails and a1 passes.
    bool ok = core::IsASCIIAlpha(c) || c == '_' || c == ':' || (i > 0 && core::IsASCIIDigit(c));
    if (!ok) return false;
  }
  return true;
}

std::string FormatText(const std::vector<Family>& families) {
  std::string out;
  for (const auto& f : families) {
    // Families with no samples produce no HELP or TYPE lines at all.
    if (f.samples.empty()) continue;
    out += "# HELP ";
    out += f.name;
    out += ' ';
    appendEscaped(out, f.help, false);
    out += "\n# TYPE ";
    out += f.name;
    out += ' ';
    out += f.type;
    out += '\n';
    for (const auto& s : f.samples) {
      out += f.name;
      out += s.suffix;
      if (!s.labels.empty()) {
        out += '{';
        bool first = true;
        for (const auto& [k, v] : s.labels) {
          if (!first) out += ',';
          first = false;
          out += k;
          out += "=\"";
          appendLabelValue(out, v);
          out += '"';
        }
        out += '}';
      }
      out += ' ';
      out += FormatValue(s.value);
      out += '\n';
    }
  }
  return out;
}

namespace {

// A missing or unreadable file yields an empty string, which the caller treats as having no data.
std::string readFile(const char* path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Wraps one value as a family with a single unlabelled sample; `type` lets CPU seconds be exposed
// as a counter.
void gauge(std::vector<Family>& out, std::string name, std::string help, double v,
           std::string type = "gauge") {
  out.push_back({std::move(name), std::move(help), std::move(type), {{"", {}, v}}});
}

}  // namespace

void ProcessCollector::Collect(std::vector<Family>& out) {
  const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
  const double page = static_cast<double>(sysconf(_SC_PAGESIZE));
  std::string stat = readFile("/proc/self/stat");
  // The command name may hold spaces and parentheses: the fields start after the last ')'.
  auto close = stat.rfind(')');
  if (close != std::string::npos && ticks > 0) {
    // close + 2 skips the ')' and the space after it, so f[0] is the state field.
    std::istringstream fields(stat.substr(close + 2));
    std::vector<std::string> f;
    std::string tok;
    while (fields >> tok) f.push_back(tok);
    // Field numbers of proc(5) minus 3: state is field 3, utime 14, stime 15, num_threads 20,
    // starttime 22, vsize 23, rss 24.
    auto at = [&](size_t field) {
      return field - 3 < f.size() ? std::atof(f[field - 3].c_str()) : 0;
    };
    // f.size() > 21 ensures that index 21 (rss, the highest field read) exists.
    if (f.size() > 21) {
      gauge(out, "process_cpu_seconds_total", "Total user and system CPU time spent in seconds.",
            (at(14) + at(15)) / ticks, "counter");
      gauge(out, "process_threads", "Number of OS threads in the process.", at(20));
      gauge(out, "process_virtual_memory_bytes", "Virtual memory size in bytes.", at(23));
      gauge(out, "process_resident_memory_bytes", "Resident memory size in bytes.", at(24) * page);
      std::istringstream st(readFile("/proc/stat"));
      std::string line;
      while (std::getline(st, line)) {
        if (line.starts_with("btime ")) {
          gauge(out, "process_start_time_seconds",
                "Start time of the process since unix epoch in seconds.",
                std::atof(line.c_str() + 6) + at(22) / ticks);
          break;
        }
      }
    }
  }
  if (DIR* d = opendir("/proc/self/fd")) {
    int n = 0;
    while (dirent* e = readdir(d)) {
      // Names starting with '.' are the . and .. entries; every other entry is one descriptor.
      if (e->d_name[0] != '.') ++n;
    }
    closedir(d);
    gauge(out, "process_open_fds", "Number of open file descriptors.", n - 1);  // minus d's own
  }
  rlimit lim{};
  if (getrlimit(RLIMIT_NOFILE, &lim) == 0) {
    // An unlimited limit becomes +Inf, which FormatValue writes as "+Inf".
    gauge(out, "process_max_fds", "Maximum number of open file descriptors.",
          lim.rlim_cur == RLIM_INFINITY ? INFINITY : static_cast<double>(lim.rlim_cur));
  }
}

}  // namespace tessary::obs
