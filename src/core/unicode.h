// Unicode helpers over UTF-8 text. All functions are pure and thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace tessary::core {

inline constexpr char32_t kInvalidCodePoint = 0xFFFD'FFFF;

// Decodes the first code point of `s`: {code point, byte length}. Invalid or truncated
// sequences give {kInvalidCodePoint, 1}; an empty input gives {kInvalidCodePoint, 0}.
std::pair<char32_t, size_t> DecodeUTF8(std::string_view s);
void AppendUTF8(std::string& out, char32_t cp);
bool ValidUTF8(std::string_view s);
// True when `s` is valid UTF-8 without the characters no name or label a person types may hold:
// control characters (C0, DEL, C1) and the bidirectional embeddings, overrides and isolates
// (U+202A to U+202E, U+2066 to U+2069), which make shown text read other than it is.
bool PlainText(std::string_view s);
// Replaces every invalid byte with U+FFFD.
std::string ToValidUTF8(std::string_view s);

// Number of code points (an invalid byte counts as one).
size_t CodePointCount(std::string_view s);
// Unicode White_Space.
bool IsSpace(char32_t cp);
// Removes Unicode white space at both ends.
std::string_view TrimSpace(std::string_view s);
bool IsLetter(char32_t cp);
bool IsDigit(char32_t cp);  // decimal digits (general category Nd)

// Unicode lower case mapping and simple case folding (ICU).
std::string ToLower(std::string_view s);
std::string ToUpper(std::string_view s);
std::string FoldCase(std::string_view s);
// Case-insensitive equality under simple case folding.
bool EqualFold(std::string_view a, std::string_view b);

}  // namespace tessary::core
