/*
 * Turns log records into single JSON lines and sends each line to one destination. FormatLine
 * builds the whole line before any lock is taken. Log then takes the sink mutex and passes the
 * line either to the function set by SetSink or to standard output, so lines from concurrent
 * callers go out one at a time. Info, Warn and Error only choose the level.
 */
#include "core/log.h"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <mutex>

#include <fmt/format.h>

#include "core/json_text.h"
#include "core/timefmt.h"

namespace tessary::core::log {

namespace {

// Function-local statics exist from their first call, even when that call comes during another
// static's initialization.
std::mutex& sinkMu() {
  static std::mutex mu;
  return mu;
}

std::function<void(std::string_view)>& sink() {
  static std::function<void(std::string_view)> s;
  return s;
}

void writeStdout(std::string_view line) {
  const char* p = line.data();
  size_t left = line.size();
  // write may accept only part of the buffer, so the loop continues from where it stopped. EINTR
  // retries the write; any other failure drops the rest of the line.
  while (left > 0) {
    ssize_t n = ::write(STDOUT_FILENO, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
}

void appendValue(std::string& out, const Value& v) {
  std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          out += "null";
        } else if constexpr (std::is_same_v<T, std::string>) {
          AppendJSONString(out, x);
        } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
          out += '[';
          for (size_t i = 0; i < x.size(); ++i) {
            if (i > 0) out += ',';
            AppendJSONString(out, x[i]);
          }
          out += ']';
        } else if constexpr (std::is_same_v<T, bool>) {
          out += x ? "true" : "false";
        } else if constexpr (std::is_same_v<T, double>) {
          // fmt prints these values as nan or inf, which JSON cannot parse bare, so they are
          // quoted as strings.
          if (!std::isfinite(x)) {
            AppendJSONString(out, fmt::format("{}", x));  // NaN and infinities are not JSON
          } else {
            out += fmt::format("{}", x);
          }
        } else if constexpr (std::is_same_v<T, std::chrono::nanoseconds>) {
          out += std::to_string(x.count());
        } else if constexpr (std::is_same_v<T, std::chrono::system_clock::time_point>) {
          AppendJSONString(out, FormatRFC3339Nano(x));
        } else {
          // The only alternatives left here are int64_t and uint64_t.
          out += std::to_string(x);
        }
      },
      v.get());
}

}  // namespace

std::string FormatLine(std::chrono::system_clock::time_point t, Level level, std::string_view msg,
                       std::initializer_list<Attr> attrs) {
  std::string out;
  out.reserve(128);
  out += "{\"time\":";
  AppendJSONString(out, FormatRFC3339Nano(t));
  out += ",\"level\":";
  // Any level other than info or warn is written as ERROR.
  out += level == Level::kInfo ? "\"INFO\"" : level == Level::kWarn ? "\"WARN\"" : "\"ERROR\"";
  out += ",\"msg\":";
  AppendJSONString(out, msg);
  // Attributes follow in call order, and repeated keys are all written.
  for (const Attr& a : attrs) {
    out += ',';
    AppendJSONString(out, a.key);
    out += ':';
    appendValue(out, a.value);
  }
  out += "}\n";
  return out;
}

void Log(Level level, std::string_view msg, std::initializer_list<Attr> attrs) {
  // The time is taken before the lock is acquired, so under contention lines can reach the sink
  // slightly out of time order.
  std::string line = FormatLine(std::chrono::system_clock::now(), level, msg, attrs);
  std::lock_guard lock(sinkMu());
  if (sink()) {
    // The sink runs while sinkMu is held, so a sink that logs would try to lock the same
    // std::mutex again.
    sink()(line);
  } else {
    writeStdout(line);
  }
}

void Info(std::string_view msg, std::initializer_list<Attr> attrs) {
  Log(Level::kInfo, msg, attrs);
}
void Warn(std::string_view msg, std::initializer_list<Attr> attrs) {
  Log(Level::kWarn, msg, attrs);
}
void Error(std::string_view msg, std::initializer_list<Attr> attrs) {
  Log(Level::kError, msg, attrs);
}

void SetSink(std::function<void(std::string_view line)> s) {
  std::lock_guard lock(sinkMu());
  // An empty function, such as one made from nullptr, makes Log fall back to standard output.
  sink() = std::move(s);
}

}  // namespace tessary::core::log
