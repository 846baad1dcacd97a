// Text helpers used in messages.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace tessary::core {

// A hash map with std::string keys that are looked up by std::string_view, without a copy.
struct StringHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};
template <class T>
using StringMap = std::unordered_map<std::string, T, StringHash, std::equal_to<>>;

// A quoted string: double quotes, \" and \\ escaped, \a \b \f \n \r \t \v for those
// controls, other non-printable characters as \xHH (bytes below 0x80 and invalid UTF-8) or
// \uHHHH / \UHHHHHHHH; printable Unicode characters stay as they are.
std::string Quote(std::string_view s);

bool HasPrefix(std::string_view s, std::string_view prefix);
bool HasSuffix(std::string_view s, std::string_view suffix);
// Escapes & < > " ' as &amp; &lt; &gt; &#34; &#39; (text and attribute values alike).
std::string EscapeHTML(std::string_view s);
void AppendEscapedHTML(std::string& out, std::string_view s);

// ASCII character classes and case. A byte outside ASCII (0x80 and above) is in no class and
// keeps its case. Header-inline: search's scanning loops call them per byte.

constexpr bool IsASCIIDigit(char c) { return c >= '0' && c <= '9'; }
constexpr bool IsASCIIUpper(char c) { return c >= 'A' && c <= 'Z'; }
constexpr bool IsASCIILower(char c) { return c >= 'a' && c <= 'z'; }
// A-Z or a-z (setting bit 0x20 maps A-Z onto a-z and moves no other byte into a-z).
constexpr bool IsASCIIAlpha(char c) { return IsASCIILower(static_cast<char>(c | 0x20)); }
constexpr bool IsASCIIAlnum(char c) { return IsASCIIAlpha(c) || IsASCIIDigit(c); }

// The value of hex digit `c` (0-9, a-f, A-F), or -1 when it is not one.
constexpr int HexValue(char c) {
  if (IsASCIIDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
constexpr bool IsASCIIHex(char c) { return HexValue(c) >= 0; }

// The digits of lower-case and upper-case hexadecimal, by value.
inline constexpr char kLowerHex[] = "0123456789abcdef";
inline constexpr char kUpperHex[] = "0123456789ABCDEF";

constexpr char ASCIILowerChar(char c) {
  return IsASCIIUpper(c) ? static_cast<char>(c + ('a' - 'A')) : c;
}
constexpr char ASCIIUpperChar(char c) {
  return IsASCIILower(c) ? static_cast<char>(c - ('a' - 'A')) : c;
}

// Equality with the ASCII letters compared case-insensitively (header and tag names); every
// other byte must match exactly.
constexpr bool EqualFoldASCII(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i] && ASCIILowerChar(a[i]) != ASCIILowerChar(b[i])) return false;
  }
  return true;
}

// `s` with the ASCII letters A-Z in lower case; every other byte unchanged.
inline std::string ASCIILower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ASCIILowerChar(c);
  return out;
}

// `s` with its first letter in lower case, the form in which a system's error text ("No such
// file or directory") goes inside a message; a first word in capitals ("RFS specific error",
// "EOF") keeps its case.
std::string LowerFirstLetter(std::string s);
// ASCII-only trim of spaces, tabs, CR and LF.
std::string_view TrimASCIISpace(std::string_view s);

}  // namespace tessary::core
