/*
 * Splits extracted page text into blocks and aligns two block lists in two passes, each with its
 * own budget. DiffBlocks interns each block by its white-space-normalised form, and Aligner turns
 * the two id sequences into ordered same, delete and add steps. It strips the common start and
 * end, runs dtl's edit script when the worst case fits the budget, else recurses between blocks
 * unique to both sides, else emits plain deletions and additions. DiffBlocks groups each run of
 * non-same steps into a hunk. Rows then pairs removed blocks with similar added ones and diffs
 * their words. If either pass runs short, BlockDiff::Bounded is set.
 */
#include "docs/diff.h"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <unordered_map>
#include <utility>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
#pragma GCC diagnostic ignored "-Wconversion"
#pragma GCC diagnostic ignored "-Wsign-conversion"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include <dtl/dtl.hpp>
#pragma GCC diagnostic pop

#include "core/text_marks.h"
#include "core/unicode.h"

namespace tessary::docs {
namespace {

// Marks "no predecessor" in the patience-sorting links and "no match" in Rows::hunk.
constexpr size_t kNone = std::numeric_limits<size_t>::max();
// Deeper than this, a stretch is not cut at its unique blocks again.
constexpr int kMaxDepth = 48;
// The work of looking at one pair of blocks for pairing, beside their length.
constexpr uint64_t kPairCost = 1000;

// ASCII white space only; a vertical tab or a non-ASCII space counts as part of a word.
bool space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// A block without its blank leading lines and trailing white space; a block of one line loses
// its leading white space too (code keeps its indentation).
std::string trimBlock(std::string_view s) {
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  // Example: "\n\n  code\n  more  " loses its trailing spaces, then everything up to the last
  // newline of its leading white space. That gives "  code\n  more", which keeps its indentation.
  // "  one line " has no newline, so it is trimmed on both sides.
  size_t lead = 0;
  while (lead < s.size() && space(s[lead])) ++lead;
  std::string_view leading = s.substr(0, lead);
  const size_t lastNL = leading.rfind('\n');
  if (lastNL != std::string_view::npos) s.remove_prefix(lastNL + 1);
  if (s.find('\n') == std::string_view::npos) s = core::TrimSpace(s);
  return std::string(s);
}

// The words of a text joined by single spaces: what decides whether two blocks are the same.
std::string normalised(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  // A gap is recorded only after a word has been written, and the space is written only before the
  // next word. So leading and trailing white space both vanish, and "a  b\nc " becomes "a b c".
  bool gap = false;
  for (char c : s) {
    if (space(c)) {
      gap = !out.empty();
      continue;
    }
    if (gap) out.push_back(' ');
    gap = false;
    out.push_back(c);
  }
  return out;
}

using Ids = std::vector<int>;

enum class Op : uint8_t { kSame, kDel, kAdd };
// For kDel the b index is 0, and for kAdd the a index is 0; those fields carry nothing.
struct Step {
  Op op;
  size_t a;  // index in the first sequence (kSame, kDel)
  size_t b;  // index in the second (kSame, kAdd)
};

// The shortest edit script from x to y, deletions before the insertions that replace them;
// indices offset by aLo and bLo.
void editScript(const Ids& x, const Ids& y, size_t aLo, size_t bLo, std::vector<Step>& out) {
  // deletesFirst makes dtl list the deletions of a replaced stretch before its additions.
  // Rows::hunk and the word pieces rely on that order.
  dtl::Diff<int, Ids> d(x, y, /*deletesFirst=*/true);
  d.compose();
  // dtl works on the copied slices. Counting i and j from aLo and bLo turns its positions back
  // into indices of the whole sequences.
  size_t i = aLo, j = bLo;
  for (const auto& e : d.getSes().getSequence()) {
    switch (e.second.type) {
      case dtl::SES_COMMON:
        out.push_back({Op::kSame, i++, j++});
        break;
      case dtl::SES_DELETE:
        out.push_back({Op::kDel, i++, 0});
        break;
      case dtl::SES_ADD:
        out.push_back({Op::kAdd, 0, j++});
        break;
      default:
        break;
    }
  }
}

// The worst-case work of the O(NP) algorithm on sequences of n and m elements.
uint64_t worstCost(uint64_t n, uint64_t m) { return (n + m) * (std::min(n, m) + 1); }

// Aligns two id sequences within a work budget.
class Aligner {
 public:
  // The aligner holds references to both id vectors, so they must outlive it. left_ only ever
  // shrinks.
  Aligner(const Ids& a, const Ids& b, uint64_t budget) : a_(a), b_(b), left_(budget) {}

  // Steps are appended in reading order. The common suffix is only counted here and pushed after
  // the middle. Example: ids 1 2 3 4 against 1 9 4 give same(0,0), then the middle 2 3 against 9,
  // then same(3,2).
  void run(size_t aLo, size_t aHi, size_t bLo, size_t bHi, int depth) {
    while (aLo < aHi && bLo < bHi && a_[aLo] == b_[bLo]) steps.push_back({Op::kSame, aLo++, bLo++});
    size_t tail = 0;
    while (aHi - tail > aLo && bHi - tail > bLo && a_[aHi - tail - 1] == b_[bHi - tail - 1]) {
      ++tail;
    }
    middle(aLo, aHi - tail, bLo, bHi - tail, depth);
    for (size_t k = tail; k > 0; --k) steps.push_back({Op::kSame, aHi - k, bHi - k});
  }

  std::vector<Step> steps;
  bool bounded = false;

 private:
  void plain(size_t aLo, size_t aHi, size_t bLo, size_t bHi) {
    for (size_t i = aLo; i < aHi; ++i) steps.push_back({Op::kDel, i, 0});
    for (size_t j = bLo; j < bHi; ++j) steps.push_back({Op::kAdd, 0, j});
  }

  // Saturates at zero instead of wrapping below it.
  void spend(uint64_t n) { left_ -= std::min(left_, n); }

  void middle(size_t aLo, size_t aHi, size_t bLo, size_t bHi, int depth) {
    const uint64_t n = aHi - aLo, m = bHi - bLo;
    // With one side empty there is nothing to align: plain emits every deletion, then every
    // addition, and nothing when both sides are empty.
    if (n == 0 || m == 0) return plain(aLo, aHi, bLo, bHi);
    // The exact algorithm runs only when its worst case fits what is left. For example, stretches
    // of 3 and 5 blocks cost (3+5)*(3+1)=32.
    if (const uint64_t cost = worstCost(n, m); cost <= left_) {
      spend(cost);
      Ids x(a_.begin() + static_cast<std::ptrdiff_t>(aLo),
            a_.begin() + static_cast<std::ptrdiff_t>(aHi));
      Ids y(b_.begin() + static_cast<std::ptrdiff_t>(bLo),
            b_.begin() + static_cast<std::ptrdiff_t>(bHi));
      return editScript(x, y, aLo, bLo, steps);
    }
    // Otherwise the stretch is cut at unique anchors, paying n+m for the counting scan. Each gap
    // between anchors goes back through run, so it is trimmed again and may now fit the exact
    // algorithm. Depth stops at kMaxDepth.
    if (depth < kMaxDepth && left_ >= n + m) {
      spend(n + m);
      std::vector<std::pair<size_t, size_t>> anchors = uniqueAnchors(aLo, aHi, bLo, bHi);
      if (!anchors.empty()) {
        size_t pa = aLo, pb = bLo;
        for (const auto& [ai, bi] : anchors) {
          run(pa, ai, pb, bi, depth + 1);
          steps.push_back({Op::kSame, ai, bi});
          pa = ai + 1;
          pb = bi + 1;
        }
        return run(pa, aHi, pb, bHi, depth + 1);
      }
    }
    // Reached when budget or depth runs out or no anchor exists. The n+m paid for a fruitless
    // anchor scan stays spent.
    bounded = true;
    plain(aLo, aHi, bLo, bHi);
  }

  // The blocks found exactly once in each stretch, the longest run of them in the same order in
  // both (as pairs of positions, in order).
  std::vector<std::pair<size_t, size_t>> uniqueAnchors(size_t aLo, size_t aHi, size_t bLo,
                                                       size_t bHi) const {
    struct Seen {
      int inA = 0, inB = 0;
      size_t atA = 0, atB = 0;
    };
    // Ids that appear only in b are never counted, since the second loop skips ids absent from a.
    // atA and atB keep the last position seen, which is the only one whenever the count is 1.
    std::unordered_map<int, Seen> seen;
    for (size_t i = aLo; i < aHi; ++i) {
      Seen& s = seen[a_[i]];
      ++s.inA;
      s.atA = i;
    }
    for (size_t j = bLo; j < bHi; ++j) {
      auto it = seen.find(b_[j]);
      if (it == seen.end()) continue;
      ++it->second.inB;
      it->second.atB = j;
    }
    std::vector<std::pair<size_t, size_t>> cand;
    for (size_t i = aLo; i < aHi; ++i) {
      const Seen& s = seen[a_[i]];
      if (s.inA == 1 && s.inB == 1) cand.emplace_back(i, s.atB);
    }
    // Longest increasing run of the second positions (patience sorting).
    std::vector<size_t> tails;
    // tails[L] is the candidate ending the lowest increasing run of length L+1, and prev links
    // each candidate to the one before it in that run. With second positions 3, 1, 2, tails goes
    // [0], then [1], then [1,2] with prev[2]=1, so the anchors are candidates 1 and 2. Each
    // position is unique in b, so lower_bound gives strictly increasing runs.
    std::vector<size_t> prev(cand.size(), kNone);
    for (size_t k = 0; k < cand.size(); ++k) {
      auto it = std::lower_bound(tails.begin(), tails.end(), cand[k].second,
                                 [&](size_t t, size_t v) { return cand[t].second < v; });
      if (it != tails.begin()) prev[k] = *(it - 1);
      if (it == tails.end()) {
        tails.push_back(k);
      } else {
        *it = k;
      }
    }
    std::vector<std::pair<size_t, size_t>> out;
    // The run is read back from its last candidate through prev, so it comes out reversed and is
    // flipped below.
    for (size_t k = tails.empty() ? kNone : tails.back(); k != kNone; k = prev[k]) {
      out.push_back(cand[k]);
    }
    std::reverse(out.begin(), out.end());
    return out;
  }

  const Ids& a_;
  const Ids& b_;
  uint64_t left_;
};

// The words of a block, each with the white space after it.
struct Words {
  std::vector<std::string_view> pieces;
  std::vector<std::string_view> words;
};

// Pieces cover the block end to end, so joining them gives the block back. Leading white space
// becomes a piece whose word is empty.
Words words(std::string_view s) {
  Words w;
  size_t i = 0;
  while (i < s.size()) {
    const size_t start = i;
    while (i < s.size() && !space(s[i])) ++i;
    const size_t end = i;
    while (i < s.size() && space(s[i])) ++i;
    w.pieces.push_back(s.substr(start, i - start));
    w.words.push_back(s.substr(start, end - start));
  }
  return w;
}

class Rows {
 public:
  // Rows starts from its own full copy of the budget, separate from the alignment's.
  Rows(const DiffLimits& limits, uint64_t budget) : limits_(limits), left_(budget) {}

  // One stretch of removed and added blocks: a removed block followed closely by an added one
  // with mostly the same words becomes one changed block.
  void hunk(const std::vector<std::string>& from, const std::vector<std::string>& to,
            const std::vector<size_t>& dels, const std::vector<size_t>& adds,
            std::vector<DiffRow>& out) {
    // next is the first added block not yet written, and additions are written once each, in
    // order. Example: deleted "the quick brown fox jumps" is tried against added "New note", which
    // fails, then against "the quick red fox jumps", which matches. So "New note" is written as
    // added before the changed row.
    size_t next = 0;
    for (size_t d : dels) {
      size_t found = kNone;
      // Only PairWindow additions from next are tried, and the first similar one is taken, not the
      // best.
      for (size_t j = next; j < adds.size() && j < next + limits_.PairWindow; ++j) {
        if (similar(from[d], to[adds[j]])) {
          found = j;
          break;
        }
      }
      if (found == kNone) {
        out.push_back({Change::kRemoved, from[d], "", {}});
        continue;
      }
      for (; next < found; ++next) out.push_back({Change::kAdded, "", to[adds[next]], {}});
      out.push_back(changed(from[d], to[adds[found]]));
      next = found + 1;
    }
    for (; next < adds.size(); ++next) out.push_back({Change::kAdded, "", to[adds[next]], {}});
  }

  bool bounded = false;

 private:
  // Once a cost is refused, bounded stays set, though a later, cheaper cost may still be afforded.
  bool afford(uint64_t cost) {
    if (cost > left_) {
      bounded = true;
      return false;
    }
    left_ -= cost;
    return true;
  }

  // At least half of the words of the two blocks are shared.
  bool similar(std::string_view a, std::string_view b) {
    // Charged before the words are split: a stretch too large to pair stays removed and added.
    if (!afford(kPairCost + (a.size() + b.size()) / 4)) return false;
    const Words wa = words(a), wb = words(b);
    // Shared words are counted as a multiset: each occurrence can match only one on the other
    // side.
    std::unordered_map<std::string_view, int> count;
    for (std::string_view w : wa.words) ++count[w];
    size_t common = 0;
    for (std::string_view w : wb.words) {
      auto it = count.find(w);
      if (it != count.end() && it->second > 0) {
        --it->second;
        ++common;
      }
    }
    // Shared words times four must reach the total word count. "Install the server with apt and
    // start it" against the same with "dnf" shares 7 of 8+8 words, and 28 >= 16. "one two three"
    // against "four five six" shares none.
    return common > 0 && 4 * common >= wa.words.size() + wb.words.size();
  }

  DiffRow changed(const std::string& a, const std::string& b) {
    DiffRow row{Change::kChanged, a, b, {}};
    const Words wa = words(a), wb = words(b);
    // An oversized pair keeps both texts with empty Words. The word-diff cost is charged only
    // after the word-count checks pass.
    if (wa.words.size() > limits_.MaxWords || wb.words.size() > limits_.MaxWords ||
        !afford(worstCost(wa.words.size(), wb.words.size()))) {
      return row;
    }
    // One id map is shared by both blocks, so equal words get equal ids.
    std::unordered_map<std::string_view, int> ids;
    Ids x, y;
    for (std::string_view w : wa.words)
      x.push_back(ids.try_emplace(w, static_cast<int>(ids.size())).first->second);
    for (std::string_view w : wb.words)
      y.push_back(ids.try_emplace(w, static_cast<int>(ids.size())).first->second);
    std::vector<Step> steps;
    editScript(x, y, 0, 0, steps);
    for (const Step& s : steps) {
      switch (s.op) {
        case Op::kSame:
          // A kept word takes its piece from the new block, so the white space after it follows
          // the new version.
          row.Words.push_back({Change::kSame, std::string(wb.pieces[s.b])});
          break;
        case Op::kDel:
          row.Words.push_back({Change::kRemoved, std::string(wa.pieces[s.a])});
          break;
        case Op::kAdd:
          row.Words.push_back({Change::kAdded, std::string(wb.pieces[s.b])});
          break;
      }
    }
    return row;
  }

  const DiffLimits& limits_;
  uint64_t left_;
};

}  // namespace

std::vector<std::string> TextBlocks(std::string_view text, std::string_view format) {
  std::vector<std::string> out;
  // Only "markdown" and "html" split at block-end marks and look for cell marks. Other formats
  // split at newlines.
  const bool marked = format == "markdown" || format == "html";
  const char sep = marked ? core::kBlockEnd : '\n';
  size_t start = 0;
  // Using <= means the text after the last separator is still read, even when empty; empty blocks
  // are dropped below.
  while (start <= text.size()) {
    size_t end = text.find(sep, start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view block = text.substr(start, end - start);
    std::string b;
    // A block with cell marks is a table row. Each cell is trimmed, empty cells are skipped, and
    // the rest are joined, so cells "1" and "2" give "1 | 2".
    if (marked && block.find(core::kCellEnd) != std::string_view::npos) {
      size_t from = 0;
      while (from <= block.size()) {
        size_t cut = block.find(core::kCellEnd, from);
        if (cut == std::string_view::npos) cut = block.size();
        std::string cell = trimBlock(block.substr(from, cut - from));
        if (!cell.empty()) {
          if (!b.empty()) b += " | ";
          b += cell;
        }
        from = cut + 1;
      }
    } else if (marked) {
      b = trimBlock(block);
    } else {
      // Plain lines lose only trailing white space, so "  indented  " becomes "  indented".
      std::string_view line = block;
      while (!line.empty() && space(line.back())) line.remove_suffix(1);
      b = std::string(line);
    }
    if (!b.empty()) out.push_back(std::move(b));
    start = end + 1;
  }
  return out;
}

// A changed row counts once, while an unpaired removal and addition count twice.
int64_t BlockDiff::Changed() const {
  return std::count_if(Rows.begin(), Rows.end(),
                       [](const DiffRow& r) { return r.Kind != Change::kSame; });
}

BlockDiff DiffBlocks(const std::vector<std::string>& from, const std::vector<std::string>& to,
                     const DiffLimits& limits) {
  // Blocks that differ only in white space get one id and align as same rows. Each row still keeps
  // both original texts.
  std::unordered_map<std::string, int> ids;
  auto intern = [&](const std::vector<std::string>& blocks) {
    Ids out;
    out.reserve(blocks.size());
    for (const std::string& b : blocks) {
      out.push_back(ids.try_emplace(normalised(b), static_cast<int>(ids.size())).first->second);
    }
    return out;
  };
  const Ids a = intern(from), b = intern(to);
  Aligner aligner(a, b, limits.Budget);
  aligner.run(0, a.size(), 0, b.size(), 0);

  BlockDiff out;
  Rows rows(limits, limits.Budget);
  const std::vector<Step>& steps = aligner.steps;
  // Each maximal run of non-same steps becomes one hunk, with its deletions and additions
  // collected in step order.
  for (size_t k = 0; k < steps.size();) {
    if (steps[k].op == Op::kSame) {
      out.Rows.push_back({Change::kSame, from[steps[k].a], to[steps[k].b], {}});
      ++k;
      continue;
    }
    std::vector<size_t> dels, adds;
    for (; k < steps.size() && steps[k].op != Op::kSame; ++k) {
      if (steps[k].op == Op::kDel) {
        dels.push_back(steps[k].a);
      } else {
        adds.push_back(steps[k].b);
      }
    }
    rows.hunk(from, to, dels, adds, out.Rows);
  }
  out.Bounded = aligner.bounded || rows.bounded;
  return out;
}

}  // namespace tessary::docs
