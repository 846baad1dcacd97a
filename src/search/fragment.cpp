#include "search/fragment.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "core/strings.h"
#include "core/unicode.h"
#include "search/analysis.h"

namespace tessary::search {
namespace {

// Bytes of the best window that are scanned for matches; past it the scan only looks for a
// first match. Bodies can be megabytes long and a hit needs one fragment.
constexpr size_t kDefaultScan = 32 * 1024;
// Matches considered when choosing the window.
constexpr size_t kMaxMatches = 256;
// Characters of context kept before the first matched word of a fragment.
constexpr size_t kLeadChars = 30;

// Bytes that may belong to a word: ASCII letters and digits, apostrophes and any non-ASCII byte
// (the analyser decides for those).
constexpr std::array<bool, 256> kRunBytes = [] {
  std::array<bool, 256> t{};
  for (int c = 0; c < 256; ++c) {
    auto b = static_cast<unsigned char>(c);
    t[b] = core::IsASCIIAlnum(b) || b == '\'' || b >= 0x80;
  }
  return t;
}();
bool runByte(unsigned char c) { return kRunBytes[c]; }

bool isContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The eight bytes at `p`.
uint64_t load8(const char* p) {
  uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}
constexpr uint64_t kHighBits = 0x8080808080808080ULL;
constexpr uint64_t kOnes = 0x0101010101010101ULL;
// Whether one of the eight bytes of `w` is `c`.
bool hasByte(uint64_t w, unsigned char c) {
  uint64_t x = w ^ (kOnes * c);
  return ((x - kOnes) & ~x & kHighBits) != 0;
}

// Moves forward over `n` code points from `pos`; eight at a time over ASCII text.
size_t forwardChars(std::string_view s, size_t pos, size_t n) {
  while (pos < s.size() && n > 0) {
    if (n >= 8 && pos + 8 < s.size() && (load8(s.data() + pos + 1) & kHighBits) == 0) {
      pos += 8;
      n -= 8;
      continue;
    }
    ++pos;
    while (pos < s.size() && isContinuation(static_cast<unsigned char>(s[pos]))) ++pos;
    --n;
  }
  return pos;
}

// Moves back over up to `n` code points from `pos`, stopping after a line break; eight at a time
// over ASCII text.
size_t backChars(std::string_view s, size_t pos, size_t n, bool stopAtLine) {
  while (pos > 0 && n > 0) {
    if (n >= 8 && pos >= 8) {
      uint64_t w = load8(s.data() + pos - 8);
      if ((w & kHighBits) == 0 && !(stopAtLine && hasByte(w, '\n'))) {
        pos -= 8;
        n -= 8;
        continue;
      }
    }
    if (stopAtLine && s[pos - 1] == '\n') break;
    --pos;
    while (pos > 0 && isContinuation(static_cast<unsigned char>(s[pos]))) --pos;
    --n;
  }
  return pos;
}

struct Matcher {
  const Marks& marks;
  std::array<bool, 256> first{};
  bool any = false;

  explicit Matcher(const Marks& m) : marks(m) {
    auto add = [&](const std::string& t) {
      if (t.empty()) return;
      first[static_cast<unsigned char>(t[0])] = true;
      any = true;
    };
    for (const auto& t : m.stems) add(t);
    for (const auto& t : m.raw) add(t);
    for (const auto& t : m.prefixes) add(t);
  }

  bool test(std::string_view raw, std::string_view stem) const {
    if (marks.raw.contains(std::string(raw))) return true;
    if (!stem.empty() && marks.stems.contains(std::string(stem))) return true;
    for (const auto& p : marks.prefixes) {
      if (raw.starts_with(p)) return true;
    }
    return false;
  }

  // Finds the matched words of one run of word bytes starting at `base`.
  void run(std::string_view text, size_t base, std::vector<Span>& out, MatchMemo* memo) const {
    size_t lead = 0;
    while (lead < text.size() && text[lead] == '\'') ++lead;
    if (lead == text.size()) return;
    unsigned char c = static_cast<unsigned char>(text[lead]);
    if (c < 0x80 && !first[static_cast<unsigned char>(core::ASCIILowerChar(text[lead]))]) return;
    if (memo != nullptr) {
      if (const std::vector<Span>* known = memo->find(text)) {
        for (const Span& s : *known) out.push_back({base + s.begin, base + s.end});
        return;
      }
    }
    std::vector<Span> found = matched(text);
    for (const Span& s : found) out.push_back({base + s.begin, base + s.end});
    if (memo != nullptr) memo->put(text, std::move(found));
  }

  // The matched words of one run of word bytes, relative to it.
  std::vector<Span> matched(std::string_view text) const {
    bool simple =
        std::all_of(text.begin(), text.end(), [](char b) { return core::IsASCIIAlnum(b); });
    if (simple) {
      std::string raw = Lower(text);
      std::string stem = IsStopWord(raw) ? std::string() : PorterStem(raw);
      if (test(raw, stem)) return {{0, text.size()}};
      return {};
    }
    std::vector<Span> found;
    std::vector<Token> raws = Analyze(Analyzer::kDocsRaw, text);
    std::vector<Token> stems = Analyze(Analyzer::kDocsEn, text);
    size_t si = 0;
    for (const Token& r : raws) {
      while (si < stems.size() && stems[si].position < r.position) ++si;
      std::string_view stem;  // empty: the word is a stop word
      if (si < stems.size() && stems[si].position == r.position) stem = stems[si].term;
      if (test(r.term, stem)) found.push_back({r.begin, r.end});
    }
    return found;
  }
};

}  // namespace

const std::vector<Span>* MatchMemo::find(std::string_view run) const {
  auto it = runs_.find(run);
  return it == runs_.end() ? nullptr : &it->second;
}

void MatchMemo::put(std::string_view run, std::vector<Span> matched) {
  runs_.emplace(std::string(run), std::move(matched));
}

std::vector<Span> FindMatches(std::string_view text, const Marks& marks, size_t scanLimit,
                              MatchMemo* memo) {
  std::vector<Span> out;
  Matcher m(marks);
  if (!m.any) return out;
  size_t i = 0;
  while (i < text.size()) {
    if (i >= scanLimit && !out.empty()) break;
    if (out.size() >= kMaxMatches) break;
    if (!runByte(static_cast<unsigned char>(text[i]))) {
      ++i;
      continue;
    }
    size_t start = i;
    while (i < text.size() && runByte(static_cast<unsigned char>(text[i]))) ++i;
    m.run(text.substr(start, i - start), start, out, memo);
  }
  return out;
}

std::string Fragment(std::string_view text, const Marks& marks, size_t maxChars, MatchMemo* memo) {
  return FragmentOf(text, true, true, marks, maxChars, memo);
}

std::string FragmentOf(std::string_view text, bool atStart, bool atEnd, const Marks& marks,
                       size_t maxChars, MatchMemo* memo) {
  std::vector<Span> matches = FindMatches(text, marks, kDefaultScan, memo);
  size_t start = 0, end = forwardChars(text, 0, maxChars);
  if (!matches.empty()) {
    size_t bestScore = 0;
    for (const Span& anchor : matches) {
      size_t s = backChars(text, anchor.begin, kLeadChars, true);
      // Start at a word boundary when the lead cuts a word.
      if (s > 0 && s < anchor.begin && !core::IsSpace(static_cast<unsigned char>(text[s - 1]))) {
        size_t sp = text.find_first_of(" \t\n", s);
        if (sp != std::string_view::npos && sp < anchor.begin) s = sp + 1;
      }
      size_t e = forwardChars(text, s, maxChars);
      if (e == text.size() && s > 0) s = std::min(s, backChars(text, e, maxChars, false));
      // The matches inside [s, e): matches are in order and do not overlap, so both their
      // starts and their ends ascend.
      auto from = std::partition_point(matches.begin(), matches.end(),
                                       [&](const Span& m) { return m.begin < s; });
      auto to =
          std::partition_point(from, matches.end(), [&](const Span& m) { return m.end <= e; });
      auto score = static_cast<size_t>(to - from);
      if (score > bestScore) {
        bestScore = score;
        start = s;
        end = e;
      }
    }
  }
  std::string out;
  if (start > 0 || !atStart) out += "\u2026";
  size_t pos = start;
  for (const Span& m : matches) {
    if (m.begin < start || m.end > end) continue;
    core::AppendEscapedHTML(out, text.substr(pos, m.begin - pos));
    out += "<mark>";
    core::AppendEscapedHTML(out, text.substr(m.begin, m.end - m.begin));
    out += "</mark>";
    pos = m.end;
  }
  core::AppendEscapedHTML(out, text.substr(pos, end - pos));
  if (end < text.size() || !atEnd) out += "\u2026";
  return out;
}

}  // namespace tessary::search
