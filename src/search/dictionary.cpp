/*
 * Holds each raw field's term list in memory for loose and prefix matching. loadField fills three
 * parallel structures per field: the terms, their frequencies, and buckets keyed by first code
 * point and length. fuzzyTerms searches only the buckets near the word's length, and prefixTerms
 * binary-searches the term list. TermCacheSlot keeps one set of dictionaries per index generation,
 * either loaded on demand or handed in by put.
 */
#include "search/dictionary.h"

#include <algorithm>
#include <cstddef>
#include <tuple>
#include <utility>

#include "core/unicode.h"
#include "search/schema.h"
#include "search/suggest.h"

namespace tessary::search {
namespace {

bool isASCII(std::string_view s) {
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The first code point goes in the high bits and the length in the low 16 bits. For example, 'a'
// (0x61) with length 5 gives 0x610005. All lengths from 0xFFFF up share one bucket.
uint64_t bucketKey(char32_t first, size_t len) {
  return (static_cast<uint64_t>(first) << 16) | std::min<size_t>(len, 0xFFFF);
}

}  // namespace

// Terms arrive in Xapian's sorted order, so sorted stays ordered, which prefixTerms relies on.
// Each term's index is its position in sorted and in freq. A term whose first code point does not
// decode is stored but never bucketed. This function appends and does not clear f first.
void loadField(Xapian::Database& db, std::string_view prefix, FieldTerms& f) {
  std::string p(prefix);
  for (auto it = db.allterms_begin(p); it != db.allterms_end(p); ++it) {
    std::string term = (*it).substr(p.size());
    auto idx = static_cast<uint32_t>(f.sorted.size());
    auto [first, n] = core::DecodeUTF8(term);
    if (n > 0) f.buckets[bucketKey(first, core::CodePointCount(term))].push_back(idx);
    f.freq.push_back(it.get_termfreq());
    f.sorted.push_back(std::move(term));
  }
}

std::vector<std::string> fuzzyTerms(const FieldTerms& f, std::string_view token, int d) {
  std::u32string w = ToCodePoints(token);
  std::vector<std::tuple<int, Xapian::doccount, uint32_t>> found;
  if (w.empty()) return {};
  // ASCII words compare byte by byte, their code points.
  bool ascii = isASCII(token);
  // The lengths tried run from len-d to len+d, with a floor of 1. For example, "conect" (6 code
  // points) with d=2 tries lengths 4 to 8.
  size_t from = w.size() > static_cast<size_t>(d) ? w.size() - d : 1;
  for (size_t len = from; len <= w.size() + d; ++len) {
    auto b = f.buckets.find(bucketKey(w[0], len));
    if (b == f.buckets.end()) continue;
    for (uint32_t idx : b->second) {
      const std::string& cand = f.sorted[idx];
      int e = ascii && isASCII(cand) ? editDistance(token, cand, d)
                                     : editDistance(w, ToCodePoints(cand), d);
      if (e <= d) found.emplace_back(e, f.freq[idx], idx);
    }
  }
  // Results are ordered by fewer edits, then higher frequency, then lower index, which means
  // alphabetical order.
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
    if (std::get<0>(a) != std::get<0>(b)) return std::get<0>(a) < std::get<0>(b);
    if (std::get<1>(a) != std::get<1>(b)) return std::get<1>(a) > std::get<1>(b);
    return std::get<2>(a) < std::get<2>(b);
  });
  std::vector<std::string> out;
  for (size_t i = 0; i < found.size() && i < kMaxExpansion; ++i) {
    out.push_back(f.sorted[std::get<2>(found[i])]);
  }
  return out;
}

std::vector<std::string> prefixTerms(const FieldTerms& f, std::string_view prefix, size_t most) {
  auto it = std::lower_bound(f.sorted.begin(), f.sorted.end(), prefix,
                             [](const std::string& a, std::string_view b) { return a < b; });
  std::vector<std::pair<Xapian::doccount, uint32_t>> found;
  // Every term with the prefix follows the lower bound in one contiguous run. An empty prefix
  // takes every term.
  for (; it != f.sorted.end() && std::string_view(*it).starts_with(prefix); ++it) {
    auto idx = static_cast<uint32_t>(it - f.sorted.begin());
    found.emplace_back(f.freq[idx], idx);
  }
  size_t keep = std::min(found.size(), most);
  // Only the top `keep` entries are ordered, by frequency and then alphabetically. When most is 0,
  // nothing is returned.
  std::partial_sort(found.begin(), found.begin() + static_cast<std::ptrdiff_t>(keep), found.end(),
                    [](const auto& a, const auto& b) {
                      return a.first != b.first ? a.first > b.first : a.second < b.second;
                    });
  std::vector<std::string> out;
  for (size_t i = 0; i < keep; ++i) out.push_back(f.sorted[found[i].second]);
  return out;
}

std::shared_ptr<const TermCache> TermCacheSlot::get(Xapian::Database& db, uint64_t generation) {
  std::lock_guard lk(mu_);
  // Older caches stay alive for callers still holding them. A different generation is reloaded
  // while the lock is held, so concurrent callers wait for that load.
  if (cache_ && cache_->generation == generation) return cache_;
  auto c = std::make_shared<TermCache>();
  c->generation = generation;
  loadField(db, kTitleRaw, c->title);
  loadField(db, kHeadingsRaw, c->headings);
  loadField(db, kBodyRaw, c->body);
  cache_ = c;
  return c;
}

void TermCacheSlot::put(std::shared_ptr<const TermCache> c) {
  std::lock_guard lk(mu_);
  // An equal generation also replaces the held cache.
  if (!cache_ || cache_->generation <= c->generation) cache_ = std::move(c);
}

}  // namespace tessary::search
