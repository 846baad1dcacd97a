// Time formats: RFC 3339 with nanoseconds (logs, JSON), the database timestamp (UTC, whole
// seconds, "Z"), and HTTP dates. All functions are thread-safe.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace tessary::core {

using Time = std::chrono::system_clock::time_point;

// "2026-10-04T21:45:26.123456789+02:00" in the local zone; trailing zeros of the fraction dropped
// (no fraction when zero), "Z" when the zone is UTC.
std::string FormatRFC3339Nano(Time t, bool utc = false);
// "2026-10-04T19:45:26Z": UTC, whole seconds. Sorts as text in time order.
std::string FormatDBTime(Time t);
// Parses RFC 3339 (with or without fraction, "Z" or an offset). nullopt when it does not parse.
std::optional<Time> ParseRFC3339(std::string_view s);
// A database timestamp; text that does not parse reads as the zero time (the epoch).
Time ParseDBTime(std::string_view s);
// The zero time used for unparsable or absent timestamps.
inline constexpr Time kZeroTime{};

// "Sun, 06 Nov 1994 08:49:37 GMT".
std::string FormatHTTPDate(Time t);
std::optional<Time> ParseHTTPDate(std::string_view s);

}  // namespace tessary::core
