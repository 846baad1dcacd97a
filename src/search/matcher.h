// The term matcher: tells, for single words of a page, whether they match a search the way the
// index matched it (same stem, the last word as a prefix still being typed, or loosely spelt).
//
// A Matcher belongs to one request and one thread; it caches its answers per word. It refers to
// the Index it was made from, which must outlive it.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/strings.h"

namespace tessary::search {

class Index;

class Matcher {
 public:
  // True when nothing can ever match exactly (no stems and no prefix).
  bool Empty() const { return stems_.empty() && prefix_.empty(); }
  // The word has a stem of the search or starts with its incomplete last word.
  bool Exact(std::string_view word);
  // Exact, or within the allowed edits of a search word with the same first letter.
  bool Approx(std::string_view word);

 private:
  friend class Index;
  explicit Matcher(Index* idx) : idx_(idx) {}
  bool loose(std::string_view word) const;

  // Looks words up by string_view, without copying them.
  using Answers = core::StringMap<bool>;

  Index* idx_;
  std::unordered_set<std::string> stems_;
  std::string prefix_;
  std::vector<std::string> fuzzy_;
  Answers exact_;
  Answers approx_;
};

// The "docs_en" tokens of a word.
std::vector<std::string> stems(std::string_view word);

}  // namespace tessary::search
