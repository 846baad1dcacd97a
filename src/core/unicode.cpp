/*
 * Decodes and encodes UTF-8 by hand and leaves character properties and case mapping to ICU.
 * DecodeUTF8 is the single decoder. Validation, repair, counting, trimming and case mapping all
 * walk the text by the length it returns. That length is 1 for a bad byte, so every loop advances
 * and invalid bytes are handled one at a time.
 */
#include "core/unicode.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>

namespace tessary::core {

std::pair<char32_t, size_t> DecodeUTF8(std::string_view s) {
  if (s.empty()) return {kInvalidCodePoint, 0};
  auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char c = b(0);
  if (c < 0x80) return {c, 1};
  size_t len;
  char32_t cp;
  char32_t min;
  // The lead byte's high bits give the sequence length and its payload bits. min is the smallest
  // code point that needs that length; it is used below to refuse overlong forms such as C0 80 for
  // NUL.
  if ((c & 0xE0) == 0xC0) {
    len = 2, cp = c & 0x1F, min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    len = 3, cp = c & 0x0F, min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    len = 4, cp = c & 0x07, min = 0x10000;
  } else {
    // A continuation byte (10xxxxxx), or a lead byte of F8 and above, cannot start a sequence.
    return {kInvalidCodePoint, 1};
  }
  if (s.size() < len) return {kInvalidCodePoint, 1};
  for (size_t i = 1; i < len; ++i) {
    if ((b(i) & 0xC0) != 0x80) return {kInvalidCodePoint, 1};
    cp = (cp << 6) | (b(i) & 0x3F);
  }
  // Overlong forms, values beyond U+10FFFF and UTF-16 surrogates are all rejected; each failure
  // consumes one byte, so a caller resumes at the next byte.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {kInvalidCodePoint, 1};
  return {cp, len};
}

// cp is not checked; the branches pick one to four bytes by its size, so U+00E9 takes the second
// branch and gives C3 A9.
void AppendUTF8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool ValidUTF8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    auto [cp, n] = DecodeUTF8(s.substr(i));
    if (cp == kInvalidCodePoint) return false;
    i += n;
  }
  return true;
}

std::string ToValidUTF8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    auto [cp, n] = DecodeUTF8(s.substr(i));
    // Each bad byte becomes its own U+FFFD, so the first two bytes of a three-byte sequence, cut
    // short, yield two replacement characters.
    if (cp == kInvalidCodePoint) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(s.substr(i, n));
    }
    i += n;
  }
  return out;
}

size_t CodePointCount(std::string_view s) {
  size_t n = 0;
  // DecodeUTF8 never returns length 0 for non-empty input, so each step advances and each invalid
  // byte counts once.
  for (size_t i = 0; i < s.size(); ++n) i += DecodeUTF8(s.substr(i)).second;
  return n;
}

bool IsSpace(char32_t cp) {
  if (cp == kInvalidCodePoint) return false;
  return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_WHITE_SPACE);
}

bool IsLetter(char32_t cp) {
  return cp != kInvalidCodePoint && u_isalpha(static_cast<UChar32>(cp));
}

bool IsDigit(char32_t cp) {
  return cp != kInvalidCodePoint && u_charType(static_cast<UChar32>(cp)) == U_DECIMAL_DIGIT_NUMBER;
}

std::string_view TrimSpace(std::string_view s) {
  size_t start = 0;
  while (start < s.size()) {
    auto [cp, n] = DecodeUTF8(s.substr(start));
    if (!IsSpace(cp)) break;
    start += n;
  }
  size_t end = s.size();
  while (end > start) {
    // Step back to the start of the last code point.
    size_t k = end - 1;
    while (k > start && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80 && end - k < 4) --k;
    // The bytes from k must decode to exactly end - k bytes, or the tail is a stray or broken
    // sequence and trimming stops there instead of cutting into it. A code point has at most four
    // bytes, so the step back covers at most three continuation bytes.
    auto [cp, n] = DecodeUTF8(s.substr(k, end - k));
    if (n != end - k || !IsSpace(cp)) break;
    end = k;
  }
  return s.substr(start, end - start);
}

namespace {

template <class F>
std::string mapCodePoints(std::string_view s, F f) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    auto [cp, n] = DecodeUTF8(s.substr(i));
    if (cp == kInvalidCodePoint) {
      // Invalid bytes are copied through unchanged, so case mapping never repairs or drops them.
      out.append(s.substr(i, n));
    } else {
      AppendUTF8(out, static_cast<char32_t>(f(static_cast<UChar32>(cp))));
    }
    i += n;
  }
  return out;
}

}  // namespace

// Simple (one-to-one) mappings of each code point: a character whose full mapping is longer
// (such as U+00DF, whose upper case is "SS") keeps its single-code-point mapping or stays as it is.
std::string ToLower(std::string_view s) { return mapCodePoints(s, u_tolower); }
std::string ToUpper(std::string_view s) { return mapCodePoints(s, u_toupper); }
std::string FoldCase(std::string_view s) {
  return mapCodePoints(s, [](UChar32 c) { return u_foldCase(c, U_FOLD_CASE_DEFAULT); });
}
// Whole folded strings are compared, so invalid bytes must match exactly, while lengths may differ
// before folding: U+212A KELVIN SIGN folds to "k".
bool EqualFold(std::string_view a, std::string_view b) { return FoldCase(a) == FoldCase(b); }

bool PlainText(std::string_view s) {
  // Validity is checked up front, so the loop below never sees kInvalidCodePoint and can compare
  // code points directly.
  if (!ValidUTF8(s)) return false;
  for (size_t i = 0; i < s.size();) {
    auto [cp, size] = DecodeUTF8(s.substr(i));
    if (cp < 0x20 || (cp >= 0x7f && cp < 0xa0) || (cp >= 0x202a && cp <= 0x202e) ||
        (cp >= 0x2066 && cp <= 0x2069)) {
      return false;
    }
    i += size;
  }
  return true;
}

}  // namespace tessary::core
