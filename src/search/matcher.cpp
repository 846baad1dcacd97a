/*
 * Answers, per page word, whether it matches the search exactly (a stem shared with the search, or
 * starting with the incomplete last word) or loosely (within the allowed edits of a search word
 * with the same first letter). Approx builds on Exact, and each keeps its own per-word cache, so
 * repeated words cost one lookup. Only Exact touches the Index, under its shared lock.
 */
#include "search/matcher.h"

#include <mutex>
#include <shared_mutex>

#include "search/analysis.h"
#include "search/index.h"
#include "search/query_build.h"
#include "search/suggest.h"

namespace tessary::search {

std::vector<std::string> stems(std::string_view word) { return Terms(Analyzer::kDocsEn, word); }

bool Matcher::Exact(std::string_view word) {
  if (auto it = exact_.find(word); it != exact_.end()) return it->second;
  bool match = false;
  // prefix_ is compared with the lower-cased word, so a prefix match ignores the word's case.
  if (!prefix_.empty() && Lower(word).starts_with(prefix_)) {
    match = true;
  } else if (!stems_.empty()) {
    // Stems are computed under the Index's shared lock and only while idx_ is set; otherwise the
    // stem test leaves match false.
    std::shared_lock lk(idx_->mu_);
    if (idx_->idx_) {
      for (const std::string& s : stems(word)) {
        if (stems_.contains(s)) {
          match = true;
          break;
        }
      }
    }
  }
  // False answers are cached too, keyed by a copy of the word.
  exact_.emplace(std::string(word), match);
  return match;
}

bool Matcher::loose(std::string_view word) const {
  std::u32string l = ToCodePoints(Lower(word));
  // Words of 3 or fewer code points never match loosely, as fuzzyDistance allows them no edits
  // either.
  if (l.size() <= 3) return false;
  for (const std::string& f : fuzzy_) {
    int d = fuzzyDistance(f);
    if (d <= 0) continue;
    std::u32string fc = ToCodePoints(f);
    if (fc.empty() || fc[0] != l[0]) continue;
    // editDistance is bounded by d; e.g. "indx" against "index" (5 code points, d = 1) needs one
    // edit and matches.
    if (editDistance(l, fc, d) <= d) return true;
  }
  return false;
}

bool Matcher::Approx(std::string_view word) {
  if (auto it = approx_.find(word); it != approx_.end()) return it->second;
  bool match = Exact(word) || loose(word);
  approx_.emplace(std::string(word), match);
  return match;
}

}  // namespace tessary::search
