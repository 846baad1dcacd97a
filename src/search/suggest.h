// The vocabulary behind spelling suggestions: the words of the indexed documentation (lower
// case, letters only, 4 to 32 characters, counted in at least two field occurrences) with their
// counts. A Vocabulary is immutable once built and safe to share between threads; the Index
// publishes the current one atomically (Index::RebuildVocabulary).
//
// Internal to the search engine (used by the index and the tests).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tessary::search {

// Where a suggestion may take its words from when that is less than the whole vocabulary (a
// search within a scope): `has` whether a word occurs there, `hasPrefix` whether some word
// there begins with it.
struct WordCheck {
  std::function<bool(std::string_view)> has;
  std::function<bool(std::string_view)> hasPrefix;
};

class Vocabulary {
 public:
  // Builds from word totals (words that fail isWord or count below 2 are left out).
  static Vocabulary Build(const std::unordered_map<std::string, int64_t>& totals);

  // The corrected text, or "" when no word was changed. Only words outside quotes that allow
  // loose matching, are words, are unknown and begin no known word are replaced, by the most
  // frequent close word with the same first letter.
  // With `check`, a word counts as known, and as beginning a known word, only where the check
  // says so, and replacements are only words it has: no word from elsewhere is ever offered.
  std::string correct(std::string_view text, const WordCheck* check = nullptr) const;
  // The best replacement for `word` (lower case) within `k` edits (that `check` has, if given).
  std::optional<std::string> best(std::string_view word, int k,
                                  const WordCheck* check = nullptr) const;
  // Whether some vocabulary word starts with `word` (the word itself included).
  bool hasPrefix(std::string_view word) const;

  const std::unordered_map<std::string, int64_t>& docs() const { return docs_; }
  const std::vector<std::string>& sorted() const { return sorted_; }

 private:
  std::unordered_map<std::string, int64_t> docs_;
  std::vector<std::string> sorted_;
  // first character -> length in characters -> words (byte-wise order), as code points.
  std::unordered_map<char32_t, std::map<size_t, std::vector<std::u32string>>> byStart_;
};

// Optimal string alignment distance of a and b (insertion, deletion, substitution and a swap of
// two neighbouring characters cost 1 each; no substring is edited twice) when it is at most `k`,
// otherwise k + 1.
int editDistance(std::u32string_view a, std::u32string_view b, int k);
// The same over bytes, the distance of code points for ASCII text.
int editDistance(std::string_view a, std::string_view b, int k);
// Letters only, 4 to 32 characters.
bool isWord(std::string_view word);

// UTF-8 <-> code points (an invalid byte becomes U+FFFD).
std::u32string ToCodePoints(std::string_view s);
std::string FromCodePoints(std::u32string_view s);

}  // namespace tessary::search
