#include "search/snippet.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/unicode.h"
#include "search/fragment.h"
#include "search/schema.h"

namespace tessary::search {
namespace {

// Bytes of body text read for a fragment, and how many of them lie before the checkpoint.
constexpr size_t kExcerptBytes = 2048;
constexpr size_t kExcerptLead = 320;
// Word positions within which matched words count towards one fragment.
constexpr uint32_t kWindowWords = 24;
// Matched positions read per hit, and the terms looked up for them once some were found (at
// most kMaxPositionalTerms).
constexpr size_t kMaxPositions = 4096;
constexpr size_t kEnoughPositionalTerms = 8;

}  // namespace

std::string bodyFragment(Xapian::Database& db, Xapian::docid did, const Stored& st,
                         const Built& built, MatchMemo* memo) {
  uint64_t len = parseLen(st.BodyLen);
  if (len == 0) return "";
  std::vector<Xapian::termpos> ps;
  size_t tried = 0, found = 0;
  for (const std::string& t : built.positional) {
    // Each lookup reads the position table: stop after a few terms once some were found.
    if (tried >= kMaxPositionalTerms || (found > 0 && tried >= kEnoughPositionalTerms)) break;
    ++tried;
    std::string term = cat(kBody, t);
    size_t before = ps.size();
    for (auto it = db.positionlist_begin(did, term); it != db.positionlist_end(did, term); ++it) {
      ps.push_back(*it);
      if (ps.size() >= kMaxPositions) break;
    }
    if (ps.size() > before) ++found;
    if (ps.size() >= kMaxPositions) break;
  }
  uint64_t from = 0;
  if (!ps.empty()) {
    std::sort(ps.begin(), ps.end());
    size_t best = 0, bestCount = 0;
    for (size_t i = 0, j = 0; i < ps.size(); ++i) {
      if (j < i) j = i;
      while (j + 1 < ps.size() && ps[j + 1] - ps[i] < kWindowWords) ++j;
      if (j - i + 1 > bestCount) {
        bestCount = j - i + 1;
        best = i;
      }
    }
    uint64_t want = (ps[best] - 1) / kCheckpointEvery, offset = 0, delta = 0;
    std::string_view in = st.Checkpoints;
    for (uint64_t c = 0; c <= want && getVarint(in, delta); ++c) offset += delta;
    from = offset > kExcerptLead ? offset - kExcerptLead : 0;
    if (from >= len) from = 0;
  }
  uint64_t to = std::min<uint64_t>(len, from + kExcerptBytes);
  std::string base = bodyKeyBase(keywordTerm(kId, st.Key));
  std::string text;
  uint64_t first = from / kChunkBytes;
  for (uint64_t n = first; n <= (to - 1) / kChunkBytes; ++n) {
    // The last chunk only as far as the excerpt reaches.
    text += unpackChunk(db.get_metadata(base + std::to_string(n)), to - n * kChunkBytes);
  }
  uint64_t skip = from - first * kChunkBytes;
  if (skip >= text.size()) return "";
  std::string_view excerpt = std::string_view(text).substr(skip, to - from);
  // Whole characters only.
  while (!excerpt.empty() && (static_cast<unsigned char>(excerpt.front()) & 0xC0) == 0x80) {
    excerpt.remove_prefix(1);
    ++from;
  }
  if (to < len) {
    size_t cut = excerpt.size();
    while (cut > 0 && (static_cast<unsigned char>(excerpt[cut - 1]) & 0xC0) == 0x80) --cut;
    if (cut > 0) {
      auto [cp, n] = core::DecodeUTF8(excerpt.substr(cut - 1));
      if (cp == core::kInvalidCodePoint || cut - 1 + n != excerpt.size()) {
        excerpt = excerpt.substr(0, cut - 1);
      }
    }
  }
  return FragmentOf(excerpt, from == 0, to >= len, built.marks, 200, memo);
}

}  // namespace tessary::search
