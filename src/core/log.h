// The process logger: one JSON object per line on standard output.
//
//   {"time":"2026-10-04T21:45:26.123456789+02:00","level":"INFO","msg":"starting
//   server","addr":":8080"}
//
// "time" is RFC 3339 with nanoseconds (trailing zeros dropped) in the local zone, then "level"
// ("INFO", "WARN", "ERROR"), "msg", then the attributes in call order. Errors are written as
// their text, durations as integer nanoseconds, times as RFC 3339 text, lists of strings as JSON
// arrays, nullptr and an empty std::optional as null. Each line is one write,
// so lines from several threads never interleave. Safe to call from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/error.h"

namespace tessary::core::log {

enum class Level { kInfo, kWarn, kError };

// One attribute value. Construct attributes as {"key", value}.
class Value {
 public:
  using Variant = std::variant<std::monostate, std::string, int64_t, uint64_t, double, bool,
                               std::chrono::nanoseconds, std::chrono::system_clock::time_point,
                               std::vector<std::string>>;
  Value(std::nullptr_t) : v_(std::monostate{}) {}    // NOLINT: null
  Value(std::string v) : v_(std::move(v)) {}         // NOLINT
  Value(std::string_view v) : v_(std::string(v)) {}  // NOLINT
  Value(const char* v) : v_(std::string(v)) {}       // NOLINT
  Value(const Error& e) : v_(e.Message()) {}         // NOLINT
  Value(bool v) : v_(v) {}                           // NOLINT
  Value(int v) : v_(int64_t{v}) {}                   // NOLINT
  Value(long v) : v_(int64_t{v}) {}                  // NOLINT
  Value(long long v) : v_(int64_t{v}) {}             // NOLINT
  Value(unsigned v) : v_(uint64_t{v}) {}             // NOLINT
  Value(unsigned long v) : v_(uint64_t{v}) {}        // NOLINT
  Value(unsigned long long v) : v_(uint64_t{v}) {}   // NOLINT
  Value(double v) : v_(v) {}                         // NOLINT
  template <class Rep, class Period>
  Value(std::chrono::duration<Rep, Period> d)  // NOLINT
      : v_(std::chrono::duration_cast<std::chrono::nanoseconds>(d)) {}
  Value(std::chrono::system_clock::time_point t) : v_(t) {}  // NOLINT
  Value(std::vector<std::string> v) : v_(std::move(v)) {}    // NOLINT: a JSON array of strings
  // The value, or null when absent.
  template <class T>
  Value(const std::optional<T>& v)  // NOLINT
      : Value(v ? Value(*v) : Value(nullptr)) {}

  const Variant& get() const { return v_; }

 private:
  Variant v_;
};

struct Attr {
  std::string_view key;
  Value value;
};

void Info(std::string_view msg, std::initializer_list<Attr> attrs = {});
void Warn(std::string_view msg, std::initializer_list<Attr> attrs = {});
void Error(std::string_view msg, std::initializer_list<Attr> attrs = {});
void Log(Level level, std::string_view msg, std::initializer_list<Attr> attrs);

// Formats one line (with its trailing newline) as the logger writes it.
std::string FormatLine(std::chrono::system_clock::time_point t, Level level, std::string_view msg,
                       std::initializer_list<Attr> attrs);

// Replaces the destination of log lines (standard output by default); for tests.
// Pass nullptr to restore standard output.
void SetSink(std::function<void(std::string_view line)> sink);

}  // namespace tessary::core::log
