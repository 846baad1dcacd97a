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
// The latest whole second a Time holds: 2262-04-11T23:47:16Z (a Time counts nanoseconds in 64
// bits, from about 1677-09-21 to 2262-04-11). Callers that store a time given to them refuse
// anything later, since it could not be read back.
inline constexpr Time kLatestTime = std::chrono::time_point_cast<std::chrono::seconds>(Time::max());

// Parses RFC 3339 (with or without fraction, "Z" or an offset); years 0000 to 9999. nullopt when
// it does not parse. The arithmetic runs on 64-bit seconds, so nothing wraps around: a time
// before the range of Time reads as Time::min() and one after it as Time::max(), which still
// order correctly against every other time (a past date stays past, a far future one lies after
// kLatestTime).
std::optional<Time> ParseRFC3339(std::string_view s);
// A database timestamp; text that does not parse reads as the zero time (the epoch).
Time ParseDBTime(std::string_view s);
// The zero time used for unparsable or absent timestamps.
inline constexpr Time kZeroTime{};

// "Sun, 06 Nov 1994 08:49:37 GMT".
std::string FormatHTTPDate(Time t);
// Parses the three HTTP date forms; a date outside the range of Time reads as its nearest end.
std::optional<Time> ParseHTTPDate(std::string_view s);

}  // namespace tessary::core
