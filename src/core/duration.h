// Durations written as numbers with units: "6h", "90m", "1h30m", "1.5h", "300ms", "-5m", "0".
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "core/error.h"

namespace tessary::core {

using Duration = std::chrono::nanoseconds;

// Parses a signed sequence of decimal numbers with optional fractions, each followed by a unit
// among ns, us, µs, μs, ms, s, m, h. A bare "0" is valid; the empty string and numbers without a
// unit are errors ("time: invalid duration \"x\"").
Result<Duration> ParseDuration(std::string_view s);

// "0s"; below a second the largest of ns, µs, ms ("1.5µs", "300ms"); otherwise "1h0m3.5s",
// "1m0s", "4.2s".
std::string FormatDuration(Duration d);

}  // namespace tessary::core
