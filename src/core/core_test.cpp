/*
 * Table tests for the core helpers: sentinel errors and wrapping, duration parsing and formatting,
 * quoting and ASCII character classes, the JSON log line, time parsing with clamping at the
 * nanosecond limits, hashing and encodings, Unicode trimming and folding, and Context
 * cancellation. The log test changes TZ for the whole process and unsets it at the end.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <thread>

#include "core/context.h"
#include "core/crypto.h"
#include "core/duration.h"
#include "core/error.h"
#include "core/log.h"
#include "core/strings.h"
#include "core/timefmt.h"
#include "core/unicode.h"

namespace tessary::core {
namespace {

inline constexpr Sentinel kConflict{"conflict"};
// A sentinel with a parent: an error matching kRunning also matches kConflict.
inline constexpr Sentinel kRunning{"index run already in progress", &kConflict};
inline constexpr Sentinel kNotFound{"not found"};

TEST(Error, SentinelsMatchThroughWrapping) {
  // Each Wrap puts its text and ": " in front, so the outermost text comes first.
  Error e = Wrap(Wrap(kRunning, "start run"), "admin");
  EXPECT_EQ(e.Message(), "admin: start run: index run already in progress");
  EXPECT_TRUE(e.Is(kRunning));
  EXPECT_TRUE(e.Is(kConflict));
  EXPECT_FALSE(e.Is(kNotFound));
  EXPECT_EQ(WithDetail(kNotFound, "a label is required").Message(),
            "not found: a label is required");
  // Matching goes by sentinel identity, not by message: a new error with the same text does not
  // match.
  EXPECT_FALSE(Error::New("not found").Is(kNotFound));
  Error j = Join({Error::New("a"), Wrap(kNotFound, "b")});
  // Join writes one message per line and matches the sentinels of any joined error.
  EXPECT_EQ(j.Message(), "a\nb: not found");
  EXPECT_TRUE(j.Is(kNotFound));
}

TEST(Duration, Parse) {
  using namespace std::chrono;
  // A bare number needs a unit unless it is 0, a fraction may lack digits before or after the
  // point, two different multi-byte spellings are both accepted as microseconds, and an
  // overflowing value fails instead of wrapping.
  struct Case {
    const char* in;
    nanoseconds want;
    bool ok;
  } cases[] = {
      {"6h", hours(6), true},
      {"90m", minutes(90), true},
      {"1h30m", minutes(90), true},
      {"1.5h", minutes(90), true},
      {"-5m", minutes(-5), true},
      {"300ms", milliseconds(300), true},
      {"0", nanoseconds(0), true},
      {"1\xC2\xB5s", microseconds(1), true},
      {"1\xCE\xBCs", microseconds(1), true},
      {".5s", milliseconds(500), true},
      {"", {}, false},
      {"5", {}, false},
      {"six hours", {}, false},
      {"1x", {}, false},
      {"-", {}, false},
      {"1.s", seconds(1), true},
      {"99999999999999999999h", {}, false},
  };
  for (const auto& c : cases) {
    auto got = ParseDuration(c.in);
    EXPECT_EQ(got.has_value(), c.ok) << c.in;
    // Values are compared only when parsing was both expected and done; a mismatched flag is
    // already reported above.
    if (got && c.ok) {
      EXPECT_EQ(*got, c.want) << c.in;
    }
  }
}

TEST(Duration, Format) {
  using namespace std::chrono;
  // Once a larger unit appears, every smaller one down to seconds is written, even as 0; fractions
  // drop trailing zeros (4200ms gives 4.2s), and below one second the unit steps down to milli-,
  // micro- or nanoseconds.
  struct Case {
    nanoseconds d;
    const char* want;
  } cases[] = {
      {nanoseconds(0), "0s"},
      {minutes(1), "1m0s"},
      {seconds(1), "1s"},
      {milliseconds(4200), "4.2s"},
      {nanoseconds(1500), "1.5\xC2\xB5s"},
      {milliseconds(300), "300ms"},
      {hours(1) + milliseconds(3500), "1h0m3.5s"},
      {hours(6), "6h0m0s"},
      {nanoseconds(12), "12ns"},
      {minutes(-5), "-5m0s"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatDuration(c.d), c.want);
}

TEST(Strings, Quote) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", "\"\""},
      {"status", "\"status\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"\n\t\r\a\b\f\v", "\"\\n\\t\\r\\a\\b\\f\\v\""},
      {std::string("\x01\x7f", 2), "\"\\x01\\x7f\""},
      {"\xff", "\"\\xff\""},
      {"caf\xC3\xA9 \xE2\x9C\x93", "\"caf\xC3\xA9 \xE2\x9C\x93\""},
      {"\xE2\x80\x8B", "\"\\u200b\""},
  };
  for (const auto& c : cases) EXPECT_EQ(Quote(c.in), c.want) << c.in;
}

TEST(Strings, ASCIILowerChangesOnlyASCIILetters) {
  EXPECT_EQ(ASCIILower("Content-TYPE: Text/HTML; Ä"), "content-type: text/html; Ä");
  // The explicit length keeps the embedded NUL; only A and Z change.
  EXPECT_EQ(ASCIILower(std::string("A\0Z\xC3\x84@[", 8)), std::string("a\0z\xC3\x84@[", 8));
}

TEST(Strings, ASCIICharacterClasses) {
  // The neighbours of each range, and bytes past ASCII (a signed char is negative there).
  struct Case {
    char c;
    bool alpha, digit;
    // -1 for anything that is not a hex digit; beyond 0 to 9 only A to F and a to f count.
    int hex;
    char lower, upper;
  } cases[] = {
      {'/', false, false, -1, '/', '/'},
      {'0', false, true, 0, '0', '0'},
      {'9', false, true, 9, '9', '9'},
      {':', false, false, -1, ':', ':'},
      {'@', false, false, -1, '@', '@'},
      {'A', true, false, 10, 'a', 'A'},
      {'F', true, false, 15, 'f', 'F'},
      {'G', true, false, -1, 'g', 'G'},
      {'Z', true, false, -1, 'z', 'Z'},
      {'[', false, false, -1, '[', '['},
      {'`', false, false, -1, '`', '`'},
      {'a', true, false, 10, 'a', 'A'},
      {'f', true, false, 15, 'f', 'F'},
      {'g', true, false, -1, 'g', 'G'},
      {'z', true, false, -1, 'z', 'Z'},
      {'{', false, false, -1, '{', '{'},
      {'\0', false, false, -1, '\0', '\0'},
      {'\x7f', false, false, -1, '\x7f', '\x7f'},
      {'\x80', false, false, -1, '\x80', '\x80'},
      {'\xC1', false, false, -1, '\xC1', '\xC1'},
      {'\xDA', false, false, -1, '\xDA', '\xDA'},
      {'\xE1', false, false, -1, '\xE1', '\xE1'},
      {'\xFF', false, false, -1, '\xFF', '\xFF'},
  };
  for (const auto& c : cases) {
    // Traced as 0 to 255 so that bytes past ASCII do not print as negative numbers.
    SCOPED_TRACE(static_cast<int>(static_cast<unsigned char>(c.c)));
    EXPECT_EQ(IsASCIIAlpha(c.c), c.alpha);
    EXPECT_EQ(IsASCIIDigit(c.c), c.digit);
    EXPECT_EQ(IsASCIIAlnum(c.c), c.alpha || c.digit);
    EXPECT_EQ(HexValue(c.c), c.hex);
    EXPECT_EQ(IsASCIIHex(c.c), c.hex >= 0);
    EXPECT_EQ(ASCIILowerChar(c.c), c.lower);
    EXPECT_EQ(ASCIIUpperChar(c.c), c.upper);
  }
  // Every byte against the C library's classes in the "C" locale, which are the ASCII ones.
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    SCOPED_TRACE(b);
    EXPECT_EQ(IsASCIIAlpha(c), std::isalpha(b) != 0);
    EXPECT_EQ(IsASCIIUpper(c), std::isupper(b) != 0);
    EXPECT_EQ(IsASCIILower(c), std::islower(b) != 0);
    EXPECT_EQ(IsASCIIDigit(c), std::isdigit(b) != 0);
    EXPECT_EQ(IsASCIIAlnum(c), std::isalnum(b) != 0);
    EXPECT_EQ(IsASCIIHex(c), std::isxdigit(b) != 0);
    // tolower and toupper get the byte as a non-negative int, so the result is compared as
    // unsigned char.
    EXPECT_EQ(static_cast<unsigned char>(ASCIILowerChar(c)), std::tolower(b));
    EXPECT_EQ(static_cast<unsigned char>(ASCIIUpperChar(c)), std::toupper(b));
  }
}

TEST(Strings, EqualFoldASCII) {
  // Folding must check that a byte is a letter, not only mask the case bit; strings of different
  // length never match.
  struct Case {
    std::string_view a, b;
    bool want;
  } cases[] = {
      {"Content-Type", "content-TYPE", true},
      {"", "", true},
      {"ab", "abc", false},
      {"@", "`", false},  // 0x40 and 0x60 differ only in the case bit
      {"[", "{", false},
      {"\xC3\x84", "\xC3\xA4", false},  // Ä, ä: not ASCII
      {"\xC3\x84", "\xC3\x84", true},
  };
  for (const auto& c : cases) EXPECT_EQ(EqualFoldASCII(c.a, c.b), c.want) << c.a << " " << c.b;
}

TEST(Strings, LowerFirstLetterKeepsAWordInCapitals) {
  // A first capital is lowered only when no other capital follows it, so acronyms and capitalised
  // words stay; "A" before a space is lowered, and a non-ASCII first letter is left alone.
  struct Case {
    std::string in, want;
  } cases[] = {
      {"No such file or directory", "no such file or directory"},
      {"RFS specific error", "RFS specific error"},
      {"EOF", "EOF"},
      {"A non-recoverable error", "a non-recoverable error"},
      {"already lower", "already lower"},
      {"", ""},
      {"\xC3\x84rger", "\xC3\x84rger"},
  };
  for (const auto& c : cases) EXPECT_EQ(LowerFirstLetter(c.in), c.want) << c.in;
  // The errno texts are expected to follow the same rule.
  EXPECT_EQ(ErrnoText(ENOENT), "no such file or directory");
  EXPECT_EQ(ErrnoText(EDOTDOT), "RFS specific error");
}

TEST(Log, LineFormat) {
  using namespace std::chrono;
  // Fixes the local zone so that local-time formatting gives the same text on any machine.
  setenv("TZ", "UTC", 1);
  tzset();
  auto t = system_clock::time_point(seconds(1759614326)) + nanoseconds(123450000);
  std::string line = log::FormatLine(t, log::Level::kError, "exiting",
                                     {{"error", Error::New("bad \"x\"")},
                                      {"version", "0.1.1"},
                                      {"took", milliseconds(2)},
                                      {"count", 3},
                                      {"ok", true},
                                      {"ratio", 0.5}});
  // The log time is UTC with trailing zeros cut from the nanoseconds (123450000 gives .12345),
  // durations are integer nanoseconds (2ms gives 2000000), and strings are JSON-escaped.
  EXPECT_EQ(line,
            "{\"time\":\"2025-10-04T21:45:26.12345Z\",\"level\":\"ERROR\",\"msg\":\"exiting\","
            "\"error\":\"bad \\\"x\\\"\",\"version\":\"0.1.1\",\"took\":2000000,\"count\":3,"
            "\"ok\":true,\"ratio\":0.5}\n");
  setenv("TZ", "Europe/Berlin", 1);
  tzset();
  // In a zone two hours ahead of UTC, FormatRFC3339Nano writes local time with its offset and
  // leaves out a zero fraction.
  EXPECT_EQ(FormatRFC3339Nano(system_clock::time_point(seconds(1759614326))),
            "2025-10-04T23:45:26+02:00");
  unsetenv("TZ");
  tzset();
}

// Lists of strings are JSON arrays and absent values null, not strings holding them.
TEST(Log, ListAndNullValues) {
  std::optional<std::chrono::system_clock::time_point> never;
  std::optional<int64_t> seven = 7;
  std::string line =
      log::FormatLine(std::chrono::system_clock::time_point(), log::Level::kInfo, "m",
                      {{"groups", std::vector<std::string>{"a", "b\"c"}},
                       {"none", std::vector<std::string>{}},
                       {"expires_at", never},
                       {"null", nullptr},
                       {"count", seven}});
  // Compared from the message on, so the timestamp at the start of the line is not part of the
  // expectation.
  EXPECT_EQ(line.substr(line.find(",\"msg\"")),
            ",\"msg\":\"m\",\"groups\":[\"a\",\"b\\\"c\"],\"none\":[],\"expires_at\":null,"
            "\"null\":null,\"count\":7}\n");
}

TEST(Time, DatabaseAndRFC3339) {
  using namespace std::chrono;
  auto t = system_clock::time_point(seconds(1759614326)) + milliseconds(900);
  // The 900ms fraction is dropped, not rounded up.
  EXPECT_EQ(FormatDBTime(t), "2025-10-04T21:45:26Z");
  EXPECT_EQ(ParseDBTime("2025-10-04T21:45:26Z"), system_clock::time_point(seconds(1759614326)));
  // Text that does not parse gives kZeroTime rather than an error.
  EXPECT_EQ(ParseDBTime("garbage"), kZeroTime);
  // The offset is subtracted, so this is the same instant as the whole-second value above plus
  // 500ms.
  EXPECT_EQ(ParseRFC3339("2025-10-04T23:45:26.5+02:00"),
            system_clock::time_point(seconds(1759614326)) + milliseconds(500));
  // A day the month does not have fails instead of rolling over.
  EXPECT_FALSE(ParseRFC3339("2025-02-30T00:00:00Z"));
  EXPECT_EQ(FormatHTTPDate(system_clock::time_point(seconds(784111777))),
            "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(ParseHTTPDate("Sun, 06 Nov 1994 08:49:37 GMT"),
            system_clock::time_point(seconds(784111777)));
}

// Times outside the nanosecond range of Time neither wrap around nor swap sides: past stays
// past, far future stays later than anything storable.
TEST(Time, ParsingNeverWrapsAround) {
  using namespace std::chrono;
  // The cases put the limits at 9223372036.854775807 seconds after the epoch and one nanosecond
  // further before it; times past them clamp to Time::max or Time::min.
  struct Case {
    std::string text;
    std::optional<Time> want;  // nullopt: does not parse
  } cases[] = {
      {"1600-01-01T00:00:00Z", Time::min()},
      {"0000-01-01T00:00:00Z", Time::min()},
      {"1677-09-21T00:12:43.145224192Z", Time::min()},  // the earliest nanosecond, exactly
      {"1677-09-21T00:12:44Z", Time(seconds(-9223372036))},
      {"1970-01-01T00:00:00Z", Time()},
      {"1969-12-31T23:59:59.5Z", Time(milliseconds(-500))},
      {"2262-04-11T23:47:16Z", kLatestTime},
      {"2262-04-11T23:47:16.854775807Z", Time::max()},
      {"2262-04-11T23:47:17Z", Time::max()},
      {"2300-01-01T00:00:00Z", Time::max()},
      {"9999-12-31T23:59:59Z", Time::max()},
      {"9999-12-31T23:59:59-23:59", Time::max()},
      {"2262-04-12T01:00:00+02:00", Time(seconds(9223369200))},
      {"1600-13-01T00:00:00Z", std::nullopt},
  };
  // The offset is applied before clamping: the +02:00 case has a local time past the upper limit,
  // but its UTC instant, 9223369200 seconds, is inside, so it is kept; month 13 does not parse at
  // all.
  for (const auto& c : cases) EXPECT_EQ(ParseRFC3339(c.text), c.want) << c.text;
  // kLatestTime is the last whole second inside the range, just below Time::max.
  EXPECT_EQ(FormatDBTime(kLatestTime), "2262-04-11T23:47:16Z");
  EXPECT_LT(*ParseRFC3339("1600-01-01T00:00:00Z"), *ParseRFC3339("1970-01-01T00:00:00Z"));
  EXPECT_GT(*ParseRFC3339("2300-01-01T00:00:00Z"), kLatestTime);
  EXPECT_EQ(ParseHTTPDate("Fri, 01 Jan 3000 00:00:00 GMT"), Time::max());
  EXPECT_EQ(ParseHTTPDate("Sat, 01 Jan 1000 00:00:00 GMT"), Time::min());
}

TEST(Crypto, VectorsAndEncodings) {
  EXPECT_EQ(HexEncode(SHA256("abc")),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(HexEncode(HMACSHA256("key", "The quick brown fox jumps over the lazy dog")),
            "f7bc83f430538424b13298e6aa6fb143ef4d59a14946175997479dbc2d1a3cd8");
  EXPECT_EQ(Base64Encode("fo"), "Zm8=");
  EXPECT_EQ(Base64URLEncode("\xfb\xff"), "-_8");
  EXPECT_EQ(*Base64URLDecode("-_8"), "\xfb\xff");
  // The standard decoder needs padding, so a length that is not a multiple of 4 fails.
  EXPECT_FALSE(Base64Decode("Zm8").has_value());
  // 32 bytes are 256 bits, which take 43 six-bit characters without padding.
  EXPECT_EQ(Base64URLEncode(RandomBytes(32).value()).size(), 43u);
  EXPECT_TRUE(ConstantTimeEqual("abc", "abc"));
  EXPECT_FALSE(ConstantTimeEqual("abc", "abd"));
  // "hello" deflated without a header.
  EXPECT_EQ(*InflateRaw(std::string("\xcb\x48\xcd\xc9\xc9\x07\x00", 7)), "hello");
  EXPECT_FALSE(InflateRaw("\xff\xff").has_value());
}

TEST(Unicode, TrimAndCase) {
  // Multi-byte sequences at both ends are trimmed along with ASCII blanks.
  EXPECT_EQ(TrimSpace("\xE2\x80\x83 hi \t\xC2\xA0"), "hi");
  // Six bytes with one two-byte sequence count as five code points.
  EXPECT_EQ(CodePointCount("h\xC3\xA9llo"), 5u);
  EXPECT_EQ(FoldCase("Stra\xC3\x9F"
                     "E"),
            "stra\xC3\x9F"
            "e");
  // The leading two-byte sequences differ but match under case folding.
  EXPECT_TRUE(EqualFold("\xCE\xA3\xCE\xB1", "\xCF\x83\xCE\xB1"));
}

TEST(Context, CancelPropagatesDownOnly) {
  Context root = Context::Background();
  Context child = root.WithCancel();
  Context grandchild = child.WithTimeout(std::chrono::hours(1));
  EXPECT_FALSE(grandchild.Err());
  // The cancel reaches the grandchild through the hook that the WithTimeout child set on its
  // parent; the root is untouched.
  child.Cancel();
  ASSERT_TRUE(grandchild.Err());
  EXPECT_TRUE(grandchild.Err()->Is(ErrCanceled));
  EXPECT_FALSE(root.Err());
  // WithoutCancel starts from a fresh root, so the cancellation does not carry over.
  EXPECT_FALSE(child.WithoutCancel().Err());

  Context timed = root.WithTimeout(std::chrono::milliseconds(20));
  // Returns after about 20ms, because WaitFor only waits until the earlier deadline.
  EXPECT_TRUE(timed.WaitFor(std::chrono::seconds(5)));
  EXPECT_TRUE(timed.Err()->Is(ErrDeadlineExceeded));

  Context waiting = root.WithCancel();
  // Wait returns when root.Cancel runs the child's parent callback, which notifies the child's
  // condition variable.
  std::thread t([&] { waiting.Wait(); });
  root.Cancel();
  t.join();
  EXPECT_TRUE(waiting.Done());
}

}  // namespace
}  // namespace tessary::core
