/*
 * Converts between duration text and signed nanosecond counts. ParseDuration reads the text as a
 * run of number-and-unit pairs and adds unsigned nanoseconds against a ceiling of 2^63, so the
 * size of the most negative int64 still fits; it applies the sign at the end. FormatDuration works
 * the other way: below a second it picks ns, µs or ms, and above that it writes h, m and s, using
 * fixed to print decimal fractions.
 */
#include "core/duration.h"

#include <cstdint>
#include <limits>

#include "core/strings.h"

namespace tessary::core {

namespace {

Error invalid(std::string_view s) { return Error::New("time: invalid duration " + Quote(s)); }

struct Unit {
  std::string_view name;
  uint64_t ns;
};
// Each unit name with its length in nanoseconds. The two multibyte names are the two spellings of
// µs that the header lists.
constexpr Unit kUnits[] = {
    {"ns", 1},       {"us", 1000},         {"\xC2\xB5s", 1000},   {"\xCE\xBCs", 1000},
    {"ms", 1000000}, {"s", 1000000000ULL}, {"m", 60000000000ULL}, {"h", 3600000000000ULL},
};

}  // namespace

Result<Duration> ParseDuration(std::string_view orig) {
  std::string_view s = orig;
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  // A bare "0", with or without a sign, needs no unit; "0s" goes through the loop like any other
  // pair.
  if (s == "0") return Duration{0};
  if (s.empty()) return Fail(invalid(orig));
  // One more than the largest int64. A negative total may reach it (-9223372036854775808ns), but a
  // positive total equal to it is rejected further down.
  constexpr uint64_t kMax = uint64_t{1} << 63;
  uint64_t total = 0;
  while (!s.empty()) {
    if (!(s[0] == '.' || IsASCIIDigit(s[0]))) return Fail(invalid(orig));
    uint64_t whole = 0;
    size_t i = 0;
    bool digits = false;
    for (; i < s.size() && IsASCIIDigit(s[i]); ++i) {
      // Rejects before multiplying: if whole is at most (kMax-9)/10, then whole*10+9 stays at or
      // below kMax.
      if (whole > (kMax - 9) / 10) return Fail(invalid(orig));
      whole = whole * 10 + static_cast<uint64_t>(s[i] - '0');
      digits = true;
    }
    uint64_t frac = 0;
    double scale = 1;
    if (i < s.size() && s[i] == '.') {
      ++i;
      for (; i < s.size() && IsASCIIDigit(s[i]); ++i) {
        digits = true;
        // Once frac is large, further fraction digits are still consumed but dropped, and scale
        // stops growing with them, so frac/scale remains the truncated fraction.
        if (frac < std::numeric_limits<uint64_t>::max() / 100) {
          frac = frac * 10 + static_cast<uint64_t>(s[i] - '0');
          scale *= 10;
        }
      }
    }
    // Rejects a number with no digits on either side of the point, such as ".h"; both "5.h" and
    // ".5h" pass.
    if (!digits) return Fail(invalid(orig));
    s.remove_prefix(i);
    // The unit runs up to the next digit or '.', so "1h30m" yields "h" first and then "30" with
    // "m".
    size_t u = 0;
    while (u < s.size() && s[u] != '.' && !IsASCIIDigit(s[u])) ++u;
    if (u == 0) return Fail(Error::New("time: missing unit in duration " + Quote(orig)));
    std::string_view name = s.substr(0, u);
    const Unit* unit = nullptr;
    for (const Unit& c : kUnits) {
      if (c.name == name) unit = &c;
    }
    if (unit == nullptr) {
      return Fail(Error::New("time: unknown unit " + Quote(name) + " in duration " + Quote(orig)));
    }
    s.remove_prefix(u);
    // Example: for h the limit is kMax/3600000000000 = 2562047, so "2562048h" is rejected.
    if (whole > kMax / unit->ns) return Fail(invalid(orig));
    uint64_t v = whole * unit->ns;
    // A unit is at most an hour of nanoseconds, which a double holds exactly.
    if (frac > 0) {
      // Example "1.5h": whole 1 gives 3600000000000, and frac 5 * 3600000000000 / 10 adds
      // 1800000000000, truncated toward zero.
      v += static_cast<uint64_t>(static_cast<double>(frac) * static_cast<double>(unit->ns) / scale);
    }
    total += v;
    if (total > kMax) return Fail(invalid(orig));
  }
  // kMax is only representable as a negative value, as int64 min.
  if (!neg && total == kMax) return Fail(invalid(orig));
  int64_t r = total == kMax ? std::numeric_limits<int64_t>::min() : static_cast<int64_t>(total);
  return Duration{neg ? -r : r};
}

namespace {

// Writes v / 10^prec with the fraction's trailing zeros trimmed.
std::string fixed(uint64_t v, int prec) {
  // Example fixed(1005, 3): pow is 1000, so the result is "1" plus frac 5, which is padded to
  // "005" and gives "1.005"; fixed(1500, 3) trims "500" down to "1.5".
  uint64_t pow = 1;
  for (int i = 0; i < prec; ++i) pow *= 10;
  std::string out = std::to_string(v / pow);
  uint64_t frac = v % pow;
  if (frac != 0) {
    std::string f = std::to_string(frac);
    f.insert(0, static_cast<size_t>(prec) - f.size(), '0');
    while (!f.empty() && f.back() == '0') f.pop_back();
    out += "." + f;
  }
  return out;
}

}  // namespace

std::string FormatDuration(Duration d) {
  int64_t n = d.count();
  if (n == 0) return "0s";
  bool neg = n < 0;
  // Takes the magnitude without negating int64 min: -(n+1) fits in int64, and the +1 is added as
  // unsigned, giving 2^63 for the minimum.
  uint64_t u = neg ? static_cast<uint64_t>(-(n + 1)) + 1 : static_cast<uint64_t>(n);
  std::string out;
  if (u < 1000000000ULL) {
    if (u < 1000) {
      out = std::to_string(u) + "ns";
    } else if (u < 1000000) {
      // The micro-second suffix, with up to three fraction digits, e.g. 1500 ns gives "1.5µs".
      out = fixed(u, 3) + "\xC2\xB5s";
    } else {
      out = fixed(u, 6) + "ms";
    }
  } else {
    uint64_t secs = u / 1000000000ULL;
    uint64_t rem = u % 1000000000ULL;
    // Example 3723.5 s: h = 1, m = 2, sec = 3, and the result is "1h2m3.5s".
    uint64_t h = secs / 3600, m = (secs / 60) % 60, sec = secs % 60;
    if (h > 0) out += std::to_string(h) + "h";
    // Minutes are written whenever hours are, so 3603 s gives "1h0m3s".
    if (h > 0 || m > 0) out += std::to_string(m) + "m";
    out += fixed(sec * 1000000000ULL + rem, 9) + "s";
  }
  return neg ? "-" + out : out;
}

}  // namespace tessary::core
