/*
 * Builds a spelling vocabulary from indexed word counts and uses it to correct search text. Build
 * stores the qualifying words three ways: a count map, a sorted list for prefix checks, and
 * buckets keyed by first code point and then by length. best searches only the buckets for the
 * word's first letter whose lengths are within k of the word's, scoring each candidate with the
 * banded edit distance. correct walks the quoted pieces of a search and replaces each unknown word
 * outside quotes with what best returns. The UTF-8 helpers convert between the byte strings used
 * for lookups and the code points used for distances.
 */
#include "search/suggest.h"

#include <algorithm>

#include "core/unicode.h"
#include "search/analysis.h"
#include "search/pieces.h"
#include "search/query_build.h"

namespace tessary::search {

std::u32string ToCodePoints(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    auto [cp, n] = core::DecodeUTF8(s.substr(i));
    // Advancing at least one byte keeps the loop from stalling on input the decoder cannot read.
    if (n == 0) n = 1;
    out.push_back(cp == core::kInvalidCodePoint ? U'\uFFFD' : cp);
    i += n;
  }
  return out;
}

std::string FromCodePoints(std::u32string_view s) {
  std::string out;
  // One byte per code point is only a starting size; longer encodings grow the string.
  out.reserve(s.size());
  for (char32_t cp : s) core::AppendUTF8(out, cp);
  return out;
}

bool isWord(std::string_view word) {
  size_t count = 0, i = 0;
  while (i < word.size()) {
    auto [cp, n] = core::DecodeUTF8(word.substr(i));
    if (n == 0 || cp == core::kInvalidCodePoint || !core::IsLetter(cp)) return false;
    // Counts code points, not bytes. A 33rd letter rejects the word at once, and fewer than 4 fail
    // at the end, so "code" passes and "cod" does not.
    if (++count > 32) return false;
    i += n;
  }
  return count >= 4;
}

namespace {

// Optimal string alignment distance within a band: a cell more than `k` away from the diagonal
// is more than `k` edits, so only the 2k + 1 cells around it are computed, each row in place of
// the one read two rows back (a swap); every value above `k` is kept as k + 1.
template <class C>
int osaDistance(std::basic_string_view<C> a, std::basic_string_view<C> b, int k) {
  // A negative limit can never be met, so the result is at once "over the limit" (k + 1).
  if (k < 0) return k + 1;
  size_t la = a.size(), lb = b.size();
  auto band = static_cast<size_t>(k);
  // The length gap alone costs that many insertions or deletions: "cat" against "catalog" differs
  // by 4, so with k = 2 the result is 3 without any table.
  if ((la > lb ? la - lb : lb - la) > band) return k + 1;
  const int over = k + 1;
  // Each thread reuses one buffer for the three rows across calls.
  thread_local std::vector<int> rows;
  rows.resize(3 * (lb + 1));
  int* before = rows.data();
  int* prev = before + lb + 1;
  int* cur = prev + lb + 1;
  for (size_t j = 0; j <= lb; ++j) prev[j] = static_cast<int>(std::min(j, band + 1));
  for (size_t i = 1; i <= la; ++i) {
    // Row i computes only columns i - k to i + k, clamped to 1..lb; with k = 1 and i = 4 that is
    // columns 3 to 5.
    size_t lo = i > band ? i - band : 1;
    size_t hi = std::min(lb, i + band);
    cur[0] = static_cast<int>(std::min(i, band + 1));
    // The cells just outside the band, read by the next row, count as too far.
    if (lo > 1) cur[lo - 1] = over;
    if (hi < lb) cur[hi + 1] = over;
    int rowMin = cur[0];
    for (size_t j = lo; j <= hi; ++j) {
      int cost = a[i - 1] == b[j - 1] ? 0 : 1;
      int d = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + cost});
      // The last two characters appear swapped, as in "form" against "from", so the cell two rows
      // and two columns back plus one swap is a candidate.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        d = std::min(d, before[j - 2] + 1);
      }
      cur[j] = std::min(d, over);
      rowMin = std::min(rowMin, cur[j]);
    }
    // A later cell reached by a swap costs at least the cell diagonally before it, so a row
    // beyond the limit ends the search.
    if (rowMin > k) return over;
    int* spare = before;
    before = prev;
    prev = cur;
    cur = spare;
  }
  // After the final rotation prev holds row la. When a is empty, it is still the first row, lb
  // capped at k + 1.
  return prev[lb];
}

}  // namespace

int editDistance(std::u32string_view a, std::u32string_view b, int k) {
  return osaDistance(a, b, k);
}

int editDistance(std::string_view a, std::string_view b, int k) { return osaDistance(a, b, k); }

Vocabulary Vocabulary::Build(const std::unordered_map<std::string, int64_t>& totals) {
  Vocabulary v;
  for (const auto& [word, count] : totals) {
    // A word must have been counted at least twice and pass isWord.
    if (count < 2 || !isWord(word)) continue;
    v.docs_.emplace(word, count);
    v.sorted_.push_back(word);
  }
  // The sorted order serves the binary search in hasPrefix and fixes the order of words within
  // each length bucket.
  std::sort(v.sorted_.begin(), v.sorted_.end());
  for (const std::string& w : v.sorted_) {
    std::u32string cps = ToCodePoints(w);
    // isWord guarantees at least 4 code points, so cps[0] exists.
    v.byStart_[cps[0]][cps.size()].push_back(std::move(cps));
  }
  return v;
}

bool Vocabulary::hasPrefix(std::string_view word) const {
  auto it = std::lower_bound(sorted_.begin(), sorted_.end(), word,
                             [](const std::string& a, std::string_view b) { return a < b; });
  // The first word not less than `word` is the only one that needs checking: any word with that
  // prefix sorts at or right after it.
  return it != sorted_.end() && std::string_view(*it).starts_with(word);
}

std::optional<std::string> Vocabulary::best(std::string_view word, int k,
                                            const WordCheck* check) const {
  std::u32string w = ToCodePoints(word);
  if (w.empty()) return std::nullopt;
  auto start = byStart_.find(w[0]);
  if (start == byStart_.end()) return std::nullopt;
  const std::u32string* bestWord = nullptr;
  int64_t bestCount = 0;
  int bestDist = k + 1;
  size_t n = w.size();
  // Only lengths n - k to n + k can be within k edits: a 6-letter word with k = 2 checks lengths 4
  // to 8.
  size_t from = n > static_cast<size_t>(k) ? n - k : 0;
  for (auto it = start->second.lower_bound(from); it != start->second.end() && it->first <= n + k;
       ++it) {
    for (const std::u32string& cand : it->second) {
      int e = editDistance(w, cand, k);
      if (e > k) continue;
      const std::string text = FromCodePoints(cand);
      int64_t count = docs_.at(text);
      // The higher count wins; on equal counts the smaller distance wins; on a full tie the
      // earlier candidate stays, which is the shorter one, then the first in byte order.
      if ((count > bestCount || (count == bestCount && e < bestDist)) &&
          (check == nullptr || check->has(text))) {
        bestWord = &cand;
        bestCount = count;
        bestDist = e;
      }
    }
  }
  if (bestWord == nullptr) return std::nullopt;
  return FromCodePoints(*bestWord);
}

std::string Vocabulary::correct(std::string_view text, const WordCheck* check) const {
  std::string out, word;
  bool phrase = false, changed = false;
  auto end = [&] {
    if (word.empty()) return;
    std::string l = Lower(word);
    int d = fuzzyDistance(l);
    auto known = [&] { return docs_.contains(l) && (check == nullptr || check->has(l)); };
    auto begins = [&] { return check == nullptr ? hasPrefix(l) : check->hasPrefix(l); };
    // Only a word outside quotes, with a loose distance above zero, that is a word, is not known
    // and begins no known word, is looked up.
    if (!phrase && d > 0 && isWord(l) && !known() && !begins()) {
      if (auto b = best(l, d, check)) {
        out += *b;
        changed = true;
        word.clear();
        return;
      }
    }
    out += word;
    word.clear();
  };
  for (const TextPiece& p : quotedPieces(text)) {
    switch (p.kind) {
      case TextPiece::kQuote:
        end();
        // Each quote opens or closes a phrase, and words inside a phrase are copied as typed.
        phrase = !phrase;
        out += '"';
        break;
      case TextPiece::kSpace:
        end();
        out.append(p.text);
        break;
      case TextPiece::kWord:
        // Word pieces accumulate until a space or quote ends the word.
        word.append(p.text);
        break;
    }
  }
  end();
  // An unchanged text yields "" so callers can tell that no suggestion was made.
  return changed ? out : std::string();
}

}  // namespace tessary::search
