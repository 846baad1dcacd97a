// The pieces of a search text as the query parser and the spelling correction read it: double
// quotes, white space and the words between them.
//
// Internal to the search engine (used by the query builder, the vocabulary and the tests). Pure
// functions.
#pragma once

#include <string_view>
#include <vector>

namespace tessary::search {

struct TextPiece {
  enum Kind { kWord, kSpace, kQuote };
  Kind kind = kWord;
  // A word: a longest run of code points that are neither white space nor a double quote (a
  // byte that is not UTF-8 belongs to a word). A space: a longest run of white space. A quote:
  // one double quote.
  std::string_view text;

  bool operator==(const TextPiece&) const = default;
};

// The pieces of `text` in order; their texts joined give back `text`.
std::vector<TextPiece> quotedPieces(std::string_view text);

}  // namespace tessary::search
