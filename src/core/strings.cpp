/*
 * Text helpers for messages and markup. Quote writes a double-quoted literal: it decodes UTF-8 so
 * printable characters pass through and everything else becomes an escape. The HTML functions
 * replace the five markup-sensitive characters with entities, and the remaining helpers adjust
 * case, test affixes or trim ASCII space.
 */
#include "core/strings.h"

#include <unicode/uchar.h>

#include <fmt/format.h>

#include "core/unicode.h"

namespace tessary::core {

namespace {

// Printable: letters, marks, numbers, punctuation, symbols and the ASCII space.
bool isPrint(char32_t cp) {
  // ICU classes the space as a separator, so it is allowed here by hand; other spaces, such as
  // U+00A0, are escaped.
  if (cp == ' ') return true;
  switch (u_charType(static_cast<UChar32>(cp))) {
    case U_UPPERCASE_LETTER:
    case U_LOWERCASE_LETTER:
    case U_TITLECASE_LETTER:
    case U_MODIFIER_LETTER:
    case U_OTHER_LETTER:
    case U_NON_SPACING_MARK:
    case U_ENCLOSING_MARK:
    case U_COMBINING_SPACING_MARK:
    case U_DECIMAL_DIGIT_NUMBER:
    case U_LETTER_NUMBER:
    case U_OTHER_NUMBER:
    case U_CONNECTOR_PUNCTUATION:
    case U_DASH_PUNCTUATION:
    case U_START_PUNCTUATION:
    case U_END_PUNCTUATION:
    case U_INITIAL_PUNCTUATION:
    case U_FINAL_PUNCTUATION:
    case U_OTHER_PUNCTUATION:
    case U_MATH_SYMBOL:
    case U_CURRENCY_SYMBOL:
    case U_MODIFIER_SYMBOL:
    case U_OTHER_SYMBOL:
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string Quote(std::string_view s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    auto [cp, n] = DecodeUTF8(s.substr(i));
    if (cp == kInvalidCodePoint) {
      // A byte that does not start valid UTF-8 is written as its raw value, e.g. 0xFF becomes
      // \xff.
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(s[i]));
      i += 1;
      continue;
    }
    i += n;
    // The named escapes are checked before the printable test, because '"' and '\\' would
    // otherwise pass through unescaped.
    switch (cp) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\a':
        out += "\\a";
        continue;
      case '\b':
        out += "\\b";
        continue;
      case '\f':
        out += "\\f";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\v':
        out += "\\v";
        continue;
      default:
        break;
    }
    if (isPrint(cp)) {
      AppendUTF8(out, cp);
    } else if (cp < 0x80) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned>(cp));
    } else if (cp < 0x10000) {
      out += fmt::format("\\u{:04x}", static_cast<unsigned>(cp));
    } else {
      out += fmt::format("\\U{:08x}", static_cast<unsigned>(cp));
    }
  }
  out += '"';
  return out;
}

void AppendEscapedHTML(std::string& out, std::string_view s) {
  // Works byte by byte. The bytes of multibyte UTF-8 never equal these ASCII characters, so they
  // pass through unchanged.
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        // The quotes use numeric entities, &#34; and &#39;.
        out += "&#34;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
}

std::string EscapeHTML(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  AppendEscapedHTML(out, s);
  return out;
}

std::string LowerFirstLetter(std::string s) {
  // Lowers the first letter only when the second is not upper case: "No such file" becomes "no
  // such file", "EOF" stays "EOF", and "A" becomes "a".
  if (!s.empty() && IsASCIIUpper(s[0]) && (s.size() < 2 || !IsASCIIUpper(s[1]))) {
    s[0] = ASCIILowerChar(s[0]);
  }
  return s;
}

bool HasPrefix(std::string_view s, std::string_view p) { return s.starts_with(p); }
bool HasSuffix(std::string_view s, std::string_view p) { return s.ends_with(p); }

std::string_view TrimASCIISpace(std::string_view s) {
  // Only these four characters are trimmed; '\v' and '\f' are kept.
  auto sp = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && sp(s.front())) s.remove_prefix(1);
  while (!s.empty() && sp(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace tessary::core
