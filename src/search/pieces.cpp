/*
 * Splits a search text into word, space and quote pieces by decoding one code point at a time. A
 * code point of the same kind as the last piece widens that piece's view instead of starting a new
 * one, so every piece views `text` itself.
 */
#include "search/pieces.h"

#include "core/unicode.h"

namespace tessary::search {

std::vector<TextPiece> quotedPieces(std::string_view text) {
  std::vector<TextPiece> out;
  size_t i = 0;
  while (i < text.size()) {
    auto [cp, n] = core::DecodeUTF8(text.substr(i));
    // An undecodable byte still advances by one, so the loop always ends, and it counts as part of
    // a word.
    if (n == 0) n = 1;
    TextPiece::Kind kind = cp == '"'                                            ? TextPiece::kQuote
                           : cp != core::kInvalidCodePoint && core::IsSpace(cp) ? TextPiece::kSpace
                                                                                : TextPiece::kWord;
    // Quotes never merge: two quotes in a row give two pieces.
    if (kind != TextPiece::kQuote && !out.empty() && out.back().kind == kind) {
      const char* start = out.back().text.data();
      out.back().text = std::string_view(start, out.back().text.size() + n);
    } else {
      out.push_back({kind, text.substr(i, n)});
    }
    i += n;
  }
  return out;
}

}  // namespace tessary::search
