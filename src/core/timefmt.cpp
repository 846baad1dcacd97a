/*
 * Formats and parses the times used in logs, the database and HTTP headers. Formatting splits a
 * Time into whole seconds and a nanosecond remainder and hands the seconds to gmtime_r or
 * localtime_r. Parsing checks each field by hand for RFC 3339, or with strptime for HTTP dates,
 * builds 64-bit seconds and passes them to fromUnix. fromUnix turns them into nanoseconds and
 * clamps instead of overflowing. ParseDBTime reads through ParseRFC3339, so the database form and
 * the RFC 3339 form share one parser.
 */
#include "core/timefmt.h"

#include <ctime>
#include <type_traits>

#include <fmt/format.h>

#include "core/strings.h"

namespace tessary::core {

namespace {

using namespace std::chrono;

// Trailing zeros are stripped from the nine-digit form, so 120000000 ns gives ".12" and 5 ns gives
// ".000000005"; zero gives no dot at all.
std::string fraction(int64_t nanos) {
  if (nanos == 0) return "";
  std::string f = fmt::format("{:09d}", nanos);
  while (f.back() == '0') f.pop_back();
  return "." + f;
}

constexpr int64_t kNanosPerSecond = 1'000'000'000;
// fromUnix builds a Time straight from a nanosecond count, which is only right while Time ticks in
// nanoseconds; the assertion stops the build if the clock's period is anything else.
static_assert(std::is_same_v<Time::duration, nanoseconds>);

// The Time `secs` seconds and `nanos` nanoseconds (0 <= nanos < 1e9) after the Unix epoch,
// clamped to the range of Time instead of wrapping around.
Time fromUnix(int64_t secs, int64_t nanos) {
  // Example: secs = -2 and nanos = 300000000 give (-1) * 1e9 + (300000000 - 1e9) = -1700000000 ns,
  // the same value as -2e9 + 3e8, but without forming -2e9 first.
  int64_t ns = 0;
  // For a negative second count, step from the next second down so that the one representable
  // negative value past the last whole second is not lost to an overflow of the product.
  bool over = secs < 0 ? (__builtin_mul_overflow(secs + 1, kNanosPerSecond, &ns) ||
                          __builtin_add_overflow(ns, nanos - kNanosPerSecond, &ns))
                       : (__builtin_mul_overflow(secs, kNanosPerSecond, &ns) ||
                          __builtin_add_overflow(ns, nanos, &ns));
  if (over) return secs < 0 ? Time::min() : Time::max();
  return Time(nanoseconds(ns));
}

}  // namespace

std::string FormatRFC3339Nano(Time t, bool utc) {
  auto ns = duration_cast<nanoseconds>(t.time_since_epoch()).count();
  int64_t secs = ns / 1000000000;
  int64_t rem = ns % 1000000000;
  // Division truncates toward zero, so a time before the epoch leaves a negative remainder; for ns
  // = -1500000000 secs is -1 and rem -500000000, corrected to secs -2 and rem 500000000, so the
  // fraction always counts forward from a whole second.
  if (rem < 0) rem += 1000000000, secs -= 1;
  time_t tt = static_cast<time_t>(secs);
  struct tm tm {};
  if (utc) {
    gmtime_r(&tt, &tm);
  } else {
    localtime_r(&tt, &tm);
  }
  std::string out =
      fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}{}", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, fraction(rem));
  // tm_gmtoff is the local zone's offset east of UTC in seconds, filled in by localtime_r; for utc
  // it is forced to zero so the text ends in "Z".
  long off = utc ? 0 : tm.tm_gmtoff;
  if (off == 0) return out + "Z";
  char sign = off < 0 ? '-' : '+';
  if (off < 0) off = -off;
  // Example: off = -19800 gives sign '-', 19800 / 3600 = 5 and (19800 / 60) % 60 = 30, so
  // "-05:30"; leftover seconds of an offset are not shown.
  return out + fmt::format("{}{:02d}:{:02d}", sign, off / 3600, (off / 60) % 60);
}

std::string FormatDBTime(Time t) {
  // time_point_cast drops the fraction of a second, so the output always holds whole seconds.
  time_t tt = system_clock::to_time_t(time_point_cast<seconds>(t));
  struct tm tm {};
  gmtime_r(&tt, &tm);
  return fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}Z", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

std::optional<Time> ParseRFC3339(std::string_view s) {
  auto num = [&](size_t pos, size_t n) -> std::optional<int> {
    if (pos + n > s.size()) return std::nullopt;
    int v = 0;
    for (size_t i = pos; i < pos + n; ++i) {
      if (!IsASCIIDigit(s[i])) return std::nullopt;
      v = v * 10 + (s[i] - '0');
    }
    return v;
  };
  // Date, "T" and time take exactly 19 bytes and at least one byte of zone must follow, hence the
  // minimum of 20; a lower-case "t" is accepted too.
  if (s.size() < 20 || s[4] != '-' || s[7] != '-' || (s[10] != 'T' && s[10] != 't') ||
      s[13] != ':' || s[16] != ':') {
    return std::nullopt;
  }
  auto Y = num(0, 4), M = num(5, 2), D = num(8, 2), h = num(11, 2), m = num(14, 2),
       sec = num(17, 2);
  // Only coarse ranges are checked here; day 31 in a 30-day month is caught once the date is
  // built. A second of 60 passes and then counts as the first second of the next minute in the
  // arithmetic below.
  if (!Y || !M || !D || !h || !m || !sec || *M < 1 || *M > 12 || *D < 1 || *D > 31 || *h > 23 ||
      *m > 59 || *sec > 60) {
    return std::nullopt;
  }
  size_t i = 19;
  int64_t nanos = 0;
  if (i < s.size() && s[i] == '.') {
    ++i;
    int digits = 0;
    while (i < s.size() && IsASCIIDigit(s[i])) {
      // Digits past the ninth are consumed but ignored, so a longer fraction is truncated to
      // nanoseconds, not rounded; the loop after it scales what was read, so ".5" gives 500000000.
      if (digits < 9) nanos = nanos * 10 + (s[i] - '0'), ++digits;
      ++i;
    }
    if (digits == 0) return std::nullopt;
    for (; digits < 9; ++digits) nanos *= 10;
  }
  if (i >= s.size()) return std::nullopt;
  long off = 0;
  if (s[i] == 'Z' || s[i] == 'z') {
    ++i;
  } else if (s[i] == '+' || s[i] == '-') {
    auto oh = num(i + 1, 2), om = num(i + 4, 2);
    // Example: "+02:00" gives off = 7200, which is subtracted from the local time below so the
    // result is in UTC; "-00:30" gives -1800.
    if (!oh || !om || i + 3 >= s.size() || s[i + 3] != ':' || *oh > 23 || *om > 59) {
      return std::nullopt;
    }
    off = (*oh * 3600L + *om * 60L) * (s[i] == '-' ? -1 : 1);
    i += 6;
  } else {
    return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;
  auto days = sys_days(
      year_month_day(year(*Y), month(static_cast<unsigned>(*M)), day(static_cast<unsigned>(*D))));
  // sys_days normalises an impossible date (day 31 of a 30-day month rolls into the next month),
  // so the day read back differs from the one written and the text is refused.
  if (!year_month_day(days).ok() ||
      static_cast<unsigned>(year_month_day(days).day()) != static_cast<unsigned>(*D)) {
    return std::nullopt;
  }
  // Whole seconds in 64 bits cover every year RFC 3339 can write; only the final conversion to
  // nanoseconds can leave the range, and it clamps.
  int64_t secs = static_cast<int64_t>(days.time_since_epoch().count()) * 86400 + *h * 3600LL +
                 *m * 60LL + *sec - off;
  return fromUnix(secs, nanos);
}

Time ParseDBTime(std::string_view s) {
  auto t = ParseRFC3339(s);
  // Every parse failure reads as kZeroTime, so a caller cannot tell an unparsable stamp from the
  // epoch itself.
  return t ? *t : kZeroTime;
}

std::string FormatHTTPDate(Time t) {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  time_t tt = system_clock::to_time_t(time_point_cast<seconds>(t));
  struct tm tm {};
  gmtime_r(&tt, &tm);
  // tm_wday and tm_mon from gmtime_r index the two tables directly, with 0 for Sunday and 0 for
  // January.
  return fmt::format("{}, {:02d} {} {:04d} {:02d}:{:02d}:{:02d} GMT", kDays[tm.tm_wday], tm.tm_mday,
                     kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

std::optional<Time> ParseHTTPDate(std::string_view s) {
  std::string str(s);
  struct tm tm {};
  for (const char* f :
       {"%a, %d %b %Y %H:%M:%S GMT", "%A, %d-%b-%y %H:%M:%S GMT", "%a %b %e %H:%M:%S %Y"}) {
    tm = {};
    const char* end = strptime(str.c_str(), f, &tm);
    if (end != nullptr && *end == '\0') return fromUnix(static_cast<int64_t>(timegm(&tm)), 0);
  }
  return std::nullopt;
}

}  // namespace tessary::core
