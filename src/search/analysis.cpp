/*
 * Turns text into search terms. ForEachWord replaces the split characters with spaces and segments
 * the copy with a per-thread ICU word iterator, falling back to runs of letters and digits when
 * ICU fails. ForEachToken numbers every word, then filters it according to the analyser through
 * StripPossessive, Lower, IsStopWord and PorterStem. Separately, ForEachIdentifier scans raw text
 * with a small state machine and hands each joined name to identifierWithSuffixes, which also
 * emits its shorter dotted tails. Analyze, Terms and Identifiers only collect callback results.
 */
#include "search/analysis.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/ubrk.h>
#include <unicode/utext.h>
#include <xapian.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <unordered_set>

#include "core/strings.h"
#include "core/unicode.h"

namespace tessary::search {
namespace {

// The Snowball English stop-word list.
const std::unordered_set<std::string_view>& stopWords() {
  static const std::unordered_set<std::string_view> words = {
      "i",          "me",      "my",        "myself",  "we",       "our",        "ours",
      "ourselves",  "you",     "your",      "yours",   "yourself", "yourselves", "he",
      "him",        "his",     "himself",   "she",     "her",      "hers",       "herself",
      "it",         "its",     "itself",    "they",    "them",     "their",      "theirs",
      "themselves", "what",    "which",     "who",     "whom",     "this",       "that",
      "these",      "those",   "am",        "is",      "are",      "was",        "were",
      "be",         "been",    "being",     "have",    "has",      "had",        "having",
      "do",         "does",    "did",       "doing",   "would",    "should",     "could",
      "ought",      "i'm",     "you're",    "he's",    "she's",    "it's",       "we're",
      "they're",    "i've",    "you've",    "we've",   "they've",  "i'd",        "you'd",
      "he'd",       "she'd",   "we'd",      "they'd",  "i'll",     "you'll",     "he'll",
      "she'll",     "we'll",   "they'll",   "isn't",   "aren't",   "wasn't",     "weren't",
      "hasn't",     "haven't", "hadn't",    "doesn't", "don't",    "didn't",     "won't",
      "wouldn't",   "shan't",  "shouldn't", "can't",   "cannot",   "couldn't",   "mustn't",
      "let's",      "that's",  "who's",     "what's",  "here's",   "there's",    "when's",
      "where's",    "why's",   "how's",     "a",       "an",       "the",        "and",
      "but",        "if",      "or",        "because", "as",       "until",      "while",
      "of",         "at",      "by",        "for",     "with",     "about",      "against",
      "between",    "into",    "through",   "during",  "before",   "after",      "above",
      "below",      "to",      "from",      "up",      "down",     "in",         "out",
      "on",         "off",     "over",      "under",   "again",    "further",    "then",
      "once",       "here",    "there",     "when",    "where",    "why",        "how",
      "all",        "any",     "both",      "each",    "few",      "more",       "most",
      "other",      "some",    "such",      "no",      "nor",      "not",        "only",
      "own",        "same",    "so",        "than",    "too",      "very",
  };
  return words;
}

icu::BreakIterator* wordIterator() {
  // Each thread gets its own iterator because a BreakIterator holds its text and position; if
  // creation fails it stays null, and ForEachWord then uses the fallback.
  thread_local std::unique_ptr<icu::BreakIterator> it = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> bi(
        icu::BreakIterator::createWordInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) bi.reset();
    return bi;
  }();
  return it.get();
}

bool isSplitChar(char c) { return c == '.' || c == '_' || c == '/' || c == ':'; }

bool isASCII(std::string_view s) {
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Fallback segmentation when ICU is unusable: runs of letters and digits.
void simpleWords(std::string_view text, const std::function<void(size_t, size_t)>& fn) {
  size_t i = 0, start = std::string_view::npos;
  while (i < text.size()) {
    auto [cp, n] = core::DecodeUTF8(text.substr(i));
    bool word = cp != core::kInvalidCodePoint && (core::IsLetter(cp) || core::IsDigit(cp));
    if (word && start == std::string_view::npos) start = i;
    if (!word && start != std::string_view::npos) {
      fn(start, i);
      start = std::string_view::npos;
    }
    // An undecodable byte reports length 0, so stepping by 1 keeps the loop moving; such bytes end
    // a word.
    i += n ? n : 1;
  }
  if (start != std::string_view::npos) fn(start, text.size());
}

bool isJoint(char32_t cp) { return cp == '.' || cp == '_' || cp == '-'; }

// Dotted names longer than this many parts yield their last kMaxIdentifierParts shorter names.
constexpr int kMaxIdentifierParts = 8;
// Longer runs are no names (and would not fit an index term).
constexpr size_t kMaxIdentifierBytes = 200;

void identifierWithSuffixes(std::string_view run, const std::function<void(std::string_view)>& fn,
                            bool shorter) {
  if (run.size() > kMaxIdentifierBytes) return;
  // The names passed below are views into this local string, so fn must copy any it keeps, as
  // Identifiers does.
  std::string id = Lower(run);
  std::string_view rest = id;
  fn(rest);
  if (!shorter) return;
  // Each step drops everything up to the next dot: os.path.join gives path.join, then join has no
  // joint and the loop stops. At most seven shorter names are produced.
  for (int parts = 1; parts < kMaxIdentifierParts; ++parts) {
    size_t dot = rest.find('.');
    if (dot == std::string_view::npos) return;
    rest.remove_prefix(dot + 1);
    // Joints left right after the dot are stripped, so a shorter name never begins with one.
    while (!rest.empty() && isJoint(static_cast<unsigned char>(rest.front())))
      rest.remove_prefix(1);
    bool joined = false;
    for (char c : rest) joined = joined || isJoint(static_cast<unsigned char>(c));
    if (!joined) return;
    fn(rest);
  }
}

}  // namespace

void ForEachIdentifier(std::string_view text, const std::function<void(std::string_view)>& fn,
                       bool shorter) {
  constexpr size_t npos = std::string_view::npos;
  // start is the first word character of the current run and end is the byte after its last one,
  // so trailing joints never enter the run.
  size_t start = npos, end = 0;
  bool joined = false, letter = false;
  auto flush = [&] {
    // A run needs both a joint and a letter, so 1.2 is dropped and v1.2 is kept.
    if (start != npos && joined && letter)
      identifierWithSuffixes(text.substr(start, end - start), fn, shorter);
    start = npos;
  };
  size_t i = 0;
  while (i < text.size()) {
    auto c = static_cast<unsigned char>(text[i]);
    char32_t cp = c;
    size_t n = 1;
    // ASCII bytes skip decoding; an invalid sequence advances one byte and, being neither word
    // character nor joint, flushes the run.
    if (c >= 0x80) {
      auto [dcp, dn] = core::DecodeUTF8(text.substr(i));
      cp = dcp;
      n = dn == 0 ? 1 : dn;
    }
    bool isLetter =
        cp != core::kInvalidCodePoint && (c < 0x80 ? core::IsASCIIAlpha(c) : core::IsLetter(cp));
    bool isDigit = !isLetter && cp != core::kInvalidCodePoint &&
                   (c < 0x80 ? core::IsASCIIDigit(c) : core::IsDigit(cp));
    if (isLetter || isDigit) {
      if (start == npos) {
        start = i;
        joined = letter = false;
      } else if (end < i) {
        // Bytes between end and i can only be joints, because any other character would already
        // have flushed the run.
        joined = true;  // joints between this character and the previous one
      }
      letter = letter || isLetter;
      end = i + n;
    } else if (!isJoint(cp)) {
      flush();
    }
    i += n;
  }
  flush();
}

std::vector<std::string> Identifiers(std::string_view text, bool shorter) {
  std::vector<std::string> out;
  ForEachIdentifier(
      text, [&](std::string_view id) { out.emplace_back(id); }, shorter);
  return out;
}

std::string LeadingName(std::string_view title) {
  auto wordChar = [](char32_t cp) {
    return cp != core::kInvalidCodePoint && (core::IsLetter(cp) || core::IsDigit(cp));
  };
  size_t i = 0, begin = std::string_view::npos, end = 0;
  while (i < title.size()) {
    auto [cp, n] = core::DecodeUTF8(title.substr(i));
    if (n == 0) n = 1;
    if (cp != core::kInvalidCodePoint && core::IsSpace(cp)) {
      // A space ends the name only after it has begun. Spaces before it and other non-word
      // characters are skipped, so "(re) x" gives re.
      if (begin != std::string_view::npos) break;
    } else if (wordChar(cp)) {
      if (begin == std::string_view::npos) begin = i;
      // end follows the last letter or digit, so trailing punctuation is trimmed while inner
      // punctuation, such as the dot of os.path, is kept.
      end = i + n;
    }
    i += n;
  }
  if (begin == std::string_view::npos) return {};
  return Lower(title.substr(begin, end - begin));
}

void ForEachWord(std::string_view text, const std::function<void(size_t, size_t)>& fn) {
  if (text.empty()) return;
  // ICU offsets are 32-bit, so longer text is cut and only its first INT32_MAX bytes are
  // segmented.
  if (text.size() > static_cast<size_t>(INT32_MAX)) text = text.substr(0, INT32_MAX);
  std::string split(text);
  for (char& c : split) {
    // Each replacement swaps one byte for one byte, so offsets into split are also valid offsets
    // into text.
    if (isSplitChar(c)) c = ' ';
  }
  icu::BreakIterator* bi = wordIterator();
  if (bi == nullptr) {
    simpleWords(split, fn);
    return;
  }
  UErrorCode status = U_ZERO_ERROR;
  UText* ut = utext_openUTF8(nullptr, split.data(), static_cast<int64_t>(split.size()), &status);
  if (U_FAILURE(status)) {
    simpleWords(split, fn);
    return;
  }
  bi->setText(ut, status);
  // setText keeps its own shallow clone of the UText, so ours can be closed; the clone still reads
  // split, which lives until the function returns.
  utext_close(ut);
  if (U_FAILURE(status)) {
    simpleWords(split, fn);
    return;
  }
  int32_t start = bi->first();
  for (int32_t end = bi->next(); end != icu::BreakIterator::DONE; start = end, end = bi->next()) {
    // Statuses at or above this limit mark words, numbers, kana and ideographs; spaces and
    // punctuation between them are skipped.
    if (bi->getRuleStatus() >= UBRK_WORD_NONE_LIMIT) {
      fn(static_cast<size_t>(start), static_cast<size_t>(end));
    }
  }
}

std::string_view StripPossessive(std::string_view w) {
  if (w.size() < 2) return w;
  char last = w.back();
  if (last != 's' && last != 'S') return w;
  std::string_view rest = w.substr(0, w.size() - 1);
  if (rest.ends_with('\'')) return rest.substr(0, rest.size() - 1);
  // U+2019 and U+FF07 each take three bytes in UTF-8, hence the three-byte trim.
  if (rest.ends_with("\u2019")) return rest.substr(0, rest.size() - 3);
  if (rest.ends_with("\uFF07")) return rest.substr(0, rest.size() - 3);
  return w;
}

bool IsStopWord(std::string_view w) { return stopWords().contains(w); }

std::string PorterStem(std::string_view w) {
  thread_local Xapian::Stem stem("porter");
  try {
    return stem(std::string(w));
  } catch (const Xapian::Error&) {
    // On a stemmer error the lower-cased word is kept unstemmed rather than lost.
    return std::string(w);
  }
}

std::string Lower(std::string_view s) {
  if (isASCII(s)) {
    return core::ASCIILower(s);
  }
  return core::ToLower(s);
}

void ForEachToken(Analyzer a, std::string_view text, const std::function<void(const Token&)>& fn) {
  if (a == Analyzer::kKeyword) {
    // A keyword token has position 0 and covers the whole text; empty text gives no token.
    if (!text.empty()) fn(Token{std::string(text), 0, 0, text.size()});
    return;
  }
  uint32_t position = 0;
  // tok is reused for every word, so the reference fn receives is valid only during that call.
  Token tok;
  ForEachWord(text, [&](size_t begin, size_t end) {
    std::string_view word = text.substr(begin, end - begin);
    // Positions advance before any filter runs: in "the cat's", the dropped "the" takes position 0
    // and cat gets 1.
    tok.position = position++;
    tok.begin = begin;
    tok.end = end;
    if (a == Analyzer::kDocsRaw) {
      tok.term = Lower(word);
      fn(tok);
      return;
    }
    word = StripPossessive(word);
    // A bare apostrophe-s strips to empty and is dropped, but its position is still used up.
    if (word.empty()) return;
    std::string lower = Lower(word);
    if (IsStopWord(lower)) return;
    tok.term = PorterStem(lower);
    if (tok.term.empty()) return;
    fn(tok);
  });
}

std::vector<Token> Analyze(Analyzer a, std::string_view text) {
  std::vector<Token> out;
  ForEachToken(a, text, [&](const Token& t) { out.push_back(t); });
  return out;
}

std::vector<std::string> Terms(Analyzer a, std::string_view text) {
  std::vector<std::string> out;
  ForEachToken(a, text, [&](const Token& t) { out.push_back(t.term); });
  return out;
}

}  // namespace tessary::search
