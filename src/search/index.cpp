#include "search/index.h"

#include <sys/stat.h>
#include <xapian.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <unordered_map>
#include <unordered_set>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "core/crypto.h"
#include "core/log.h"
#include "core/rwlock.h"
#include "core/unicode.h"
#include "docs/document.h"
#include "search/analysis.h"
#include "search/fragment.h"
#include "search/matcher.h"
#include "search/query_build.h"
#include "search/suggest.h"

namespace tessary::search {
namespace {

namespace fs = std::filesystem;

constexpr const char* kSchemaKey = "tessary-schema";
constexpr const char* kSchemaVersion = "2";
// The layout of the terms within schema 2: "blocks" has the positions of dropped words and an
// empty position between two blocks of a field. An index without it is outdated like one with an
// older schema marker.
constexpr const char* kLayoutKey = "tessary-layout";
constexpr const char* kLayoutVersion = "blocks";

// Term prefixes, one per field. Each is upper-case letters and a colon, so none is the start of
// another and a prefix scan of one field never reaches into another.
constexpr std::string_view kTitle = "T:";
constexpr std::string_view kHeadings = "H:";
constexpr std::string_view kBody = "B:";
constexpr std::string_view kTitleRaw = "TR:";
constexpr std::string_view kHeadingsRaw = "HR:";
constexpr std::string_view kBodyRaw = "BR:";
constexpr std::string_view kProduct = "P:";
constexpr std::string_view kVersion = "V:";
constexpr std::string_view kPV = "PV:";
constexpr std::string_view kBook = "K:";
constexpr std::string_view kSlug = "S:";
constexpr std::string_view kId = "Q:";
// The positions of the words the analyser drops (stop words) in Title, Headings and Body, so that
// a phrase can require a dropped word between two of its words. Indexed with no frequency: they
// add nothing to a document's length or score.
constexpr std::string_view kTitleGap = "TG:";
constexpr std::string_view kHeadingsGap = "HG:";
constexpr std::string_view kBodyGap = "BG:";

std::string gapTerm(std::string_view field) {
  return std::string(field == "T:" ? kTitleGap : field == "H:" ? kHeadingsGap : kBodyGap);
}

// Facet value slots.
constexpr Xapian::valueno kSlotProduct = 0;
constexpr Xapian::valueno kSlotPV = 1;

// Xapian refuses terms longer than this (bytes).
constexpr size_t kMaxTermBytes = 245;
// Loose and prefix matching use every dictionary term a word expands to, up to this many per
// field (the closest, then the most frequent ones): a bound against a pathological dictionary,
// never reached by a vocabulary of up to 100,000 distinct words.
constexpr size_t kMaxExpansion = 100000;
// A search with fewer exact matches becomes tolerant.
constexpr uint64_t kTolerantBelow = 20;
constexpr size_t kProductFacetSize = 50;
// BM25 with early saturation of word frequency and little length normalisation: one document
// length covers all fields here, so long pages must not bury a short page that names the words
// in its title. Chosen on the real documentation corpus (bench/results/search.md).
constexpr double kBM25K1 = 0.5;
constexpr double kBM25B = 0.1;
constexpr size_t kVersionFacetSize = 200;

core::Error xapianError(const Xapian::Error& e) { return core::Error::New(e.get_description()); }

std::string cat(std::string_view a, std::string_view b) {
  std::string s;
  s.reserve(a.size() + b.size());
  s.append(a);
  s.append(b);
  return s;
}

// A keyword term; values too long for a term keep their start and a digest of the whole.
std::string keywordTerm(std::string_view prefix, std::string_view value) {
  if (prefix.size() + value.size() <= kMaxTermBytes) return cat(prefix, value);
  return fmt::format("{}{}#{}", prefix, value.substr(0, 180),
                     core::HexEncode(core::SHA256(value)).substr(0, 32));
}

// Body text is kept outside the document data, in chunks under metadata keys (which are read
// without decompression), so that a hit's fragment reads a few kilobytes around its matched
// words instead of inflating a whole page that may be megabytes long. The document data holds
// the other stored fields, the body's length and the byte offset of every kCheckpointEvery-th
// word position, which leads from a matched position to the text around it.
constexpr size_t kChunkBytes = 4096;
constexpr uint32_t kCheckpointEvery = 16;
// Bytes of body text read for a fragment, and how many of them lie before the checkpoint.
constexpr size_t kExcerptBytes = 2048;
constexpr size_t kExcerptLead = 320;
// Word positions within which matched words count towards one fragment.
constexpr uint32_t kWindowWords = 24;
// Matched positions read per hit, and the terms looked up for them (the query's own stems come
// first; expansions of loose and prefix matching follow, closest and most frequent first).
constexpr size_t kMaxPositions = 4096;
constexpr size_t kEnoughPositionalTerms = 8;
constexpr size_t kMaxPositionalTerms = 24;

// Stored fields, length-prefixed.
struct Stored {
  std::string Key, Product, Version, Book, Slug, Title, Headings;
  std::string BodyLen;      // decimal
  std::string Checkpoints;  // varint deltas: byte offset of positions 1, 1 + 16, 1 + 32, ...
};

std::string bodyKeyBase(std::string_view idTerm) {
  return "body:" + core::HexEncode(core::SHA256(idTerm)).substr(0, 24) + ":";
}

uint64_t parseLen(std::string_view s) {
  uint64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return 0;
    n = n * 10 + static_cast<uint64_t>(c - '0');
  }
  return n;
}

void putVarint(std::string& out, uint64_t n) {
  while (n >= 0x80) {
    out += static_cast<char>((n & 0x7F) | 0x80);
    n >>= 7;
  }
  out += static_cast<char>(n);
}

bool getVarint(std::string_view& in, uint64_t& n) {
  n = 0;
  int shift = 0;
  while (true) {
    if (in.empty() || shift > 56) return false;
    auto b = static_cast<unsigned char>(in[0]);
    in.remove_prefix(1);
    n |= static_cast<uint64_t>(b & 0x7F) << shift;
    if (b < 0x80) return true;
    shift += 7;
  }
}

void putString(std::string& out, std::string_view s) {
  putVarint(out, s.size());
  out.append(s);
}

bool getString(std::string_view& in, std::string& out) {
  uint64_t n = 0;
  if (!getVarint(in, n) || n > in.size()) return false;
  out.assign(in.substr(0, n));
  in.remove_prefix(n);
  return true;
}

std::string encodeStored(const Stored& s) {
  std::string out;
  out.reserve(s.Checkpoints.size() + s.Headings.size() + s.Title.size() + 128);
  for (const std::string* f : {&s.Key, &s.Product, &s.Version, &s.Book, &s.Slug, &s.Title,
                               &s.Headings, &s.BodyLen, &s.Checkpoints}) {
    putString(out, *f);
  }
  return out;
}

Stored decodeStored(std::string_view in) {
  Stored s;
  for (std::string* f : {&s.Key, &s.Product, &s.Version, &s.Book, &s.Slug, &s.Title, &s.Headings,
                         &s.BodyLen, &s.Checkpoints}) {
    if (!getString(in, *f)) break;
  }
  return s;
}

std::string valid(std::string_view s) {
  return core::ValidUTF8(s) ? std::string(s) : core::ToValidUTF8(s);
}

// Adds one word at `position`: its raw term, and its stem unless the analyser drops it (`kept`).
void addWord(Xapian::Document& doc, std::string_view word, std::string_view en,
             std::string_view raw, uint32_t position, bool& kept) {
  std::string lower = Lower(word);
  if (raw.size() + lower.size() <= kMaxTermBytes) doc.add_term(cat(raw, lower));
  std::string_view stripped = StripPossessive(word);
  if (stripped.empty()) return;
  if (stripped.size() != word.size()) lower = Lower(stripped);
  if (IsStopWord(lower)) return;
  std::string stem = PorterStem(lower);
  if (stem.empty() || en.size() + stem.size() > kMaxTermBytes) return;
  doc.add_posting(cat(en, stem), position);
  kept = true;
}

// Adds the words of one text to an analysed field (positions) and its raw field (frequencies),
// segmenting the text once. Every word takes one position; a word the analyser drops takes the
// field's gap term there. `blockEnds` are the sorted byte offsets where blocks of the text end:
// the position after a block stays empty, so that no phrase (whose every position holds a term)
// joins words of two blocks. Document lengths and scores count words only, so the empty
// positions change neither.
void addText(Xapian::Document& doc, std::string_view text, std::string_view en,
             std::string_view raw, const std::vector<size_t>& blockEnds,
             std::string* checkpoints = nullptr) {
  uint32_t position = 0;
  size_t last = 0, nextEnd = 0;
  const std::string gap = gapTerm(en);
  // Every kCheckpointEvery-th position has a checkpoint, an empty one too (at the next word).
  auto take = [&](size_t begin) {
    ++position;
    if (checkpoints != nullptr && (position - 1) % kCheckpointEvery == 0) {
      putVarint(*checkpoints, begin - last);
      last = begin;
    }
  };
  ForEachWord(text, [&](size_t begin, size_t end) {
    bool ended = false;
    while (nextEnd < blockEnds.size() && blockEnds[nextEnd] < begin) {
      ended = true;
      ++nextEnd;
    }
    if (ended && position > 0) take(begin);
    take(begin);
    bool kept = false;
    addWord(doc, text.substr(begin, end - begin), en, raw, position, kept);
    if (!kept) doc.add_posting(gap, position, 0);
  });
}

// The offsets of the line ends of `text`.
std::vector<size_t> lineEnds(std::string_view text) {
  std::vector<size_t> out;
  for (size_t i = text.find('\n'); i != std::string_view::npos; i = text.find('\n', i + 1)) {
    out.push_back(i);
  }
  return out;
}

// Turns the block-end marks of extracted page text into the line ends and spaces they stand for,
// returning their offsets (the last of each run of adjacent marks: one is enough).
std::vector<size_t> unmarkBlocks(std::string& text) {
  std::vector<size_t> out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != docs::kBlockEnd && text[i] != docs::kCellEnd) continue;
    text[i] = text[i] == docs::kBlockEnd ? '\n' : ' ';
    if (!out.empty() && out.back() + 1 == i) {
      out.back() = i;
    } else {
      out.push_back(i);
    }
  }
  return out;
}

struct Prepared {
  Xapian::Document doc;
  std::vector<std::string> chunks;  // the body text
};

Prepared makeDocument(const Doc& d) {
  Stored s{valid(d.Key),
           valid(d.Product),
           valid(d.Version),
           valid(d.Book),
           valid(d.Slug),
           valid(d.Title),
           valid(d.Headings),
           "",
           ""};
  std::string body = valid(d.Body);
  std::vector<size_t> bodyBlocks = unmarkBlocks(body);
  s.BodyLen = std::to_string(body.size());
  Prepared out;
  Xapian::Document& doc = out.doc;
  addText(doc, s.Title, kTitle, kTitleRaw, {});
  // Each heading is a block of its own.
  addText(doc, s.Headings, kHeadings, kHeadingsRaw, lineEnds(s.Headings));
  addText(doc, body, kBody, kBodyRaw, bodyBlocks, &s.Checkpoints);
  for (size_t i = 0; i < body.size(); i += kChunkBytes)
    out.chunks.push_back(body.substr(i, kChunkBytes));
  std::string pv = s.Product + "/" + s.Version;
  for (auto [prefix, value] : {std::pair{kProduct, std::string_view(s.Product)},
                               {kVersion, s.Version},
                               {kPV, pv},
                               {kBook, s.Book},
                               {kSlug, s.Slug}}) {
    if (!value.empty()) doc.add_boolean_term(keywordTerm(prefix, value));
  }
  doc.add_boolean_term(keywordTerm(kId, s.Key));
  doc.add_value(kSlotProduct, s.Product);
  doc.add_value(kSlotPV, pv);
  doc.set_data(encodeStored(s));
  return out;
}

// The number of body chunks stored for the document with this id term (0 when none).
size_t storedChunks(Xapian::Database& db, const std::string& idTerm) {
  Xapian::PostingIterator p = db.postlist_begin(idTerm);
  if (p == db.postlist_end(idTerm)) return 0;
  Stored s = decodeStored(db.get_document(*p).get_data());
  return (parseLen(s.BodyLen) + kChunkBytes - 1) / kChunkBytes;
}

// ---- The index directory.

// The identity of a directory, to notice one removed or replaced under the open index.
struct DirId {
  dev_t dev = 0;
  ino_t ino = 0;
  bool ok = false;

  bool operator==(const DirId&) const = default;
};

DirId identify(const std::string& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return {};
  return {st.st_dev, st.st_ino, true};
}

// The file every index directory holds (Xapian's glass backend).
bool holdsIndex(const std::string& dir) {
  std::error_code ec;
  return fs::is_regular_file(fs::path(dir) / "iamglass", ec);
}

// Whether an error met while opening or first reading an index means that its files cannot be
// read: corrupt, of an unknown format, or refused although the directory holds an index (or,
// with `known`, although the directory held this index before). A directory locked by another
// process, an unknown one that holds no index and operating-system refusals of an index are not.
bool unreadable(const Xapian::Error& e, const std::string& dir, bool known) {
  std::string_view type = e.get_type();
  if (type == "DatabaseCorruptError" || type == "DatabaseVersionError") return true;
  if (type != "DatabaseOpeningError" && type != "DatabaseNotFoundError") return false;
  std::error_code ec;
  if (known && fs::is_directory(dir, ec)) return true;
  return e.get_error_string() == nullptr && holdsIndex(dir);
}

// Reads a little of every table of the index in `dir`, so that a damaged file shows at once.
void probe(const std::string& dir) {
  Xapian::Database db(dir);
  (void)db.get_doccount();
  (void)db.get_metadata(kSchemaKey);
  Xapian::TermIterator t = db.allterms_begin();
  if (t != db.allterms_end()) {
    std::string term = *t;
    Xapian::PostingIterator p = db.postlist_begin(term);
    if (p != db.postlist_end(term)) (void)db.get_document(*p).get_data();
  }
}

// Moves an unreadable index out of the way, beside it: "<dir>.corrupt-<UTC time>". Answers the
// new path.
core::Result<std::string> moveAside(const std::string& dir) {
  std::string from = dir;
  while (from.size() > 1 && from.back() == '/') from.pop_back();
  std::string base =
      fmt::format("{}.corrupt-{:%Y%m%dT%H%M%SZ}", from,
                  std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()));
  std::string to = base;
  std::error_code ec;
  for (int n = 2; fs::exists(to, ec); ++n) to = fmt::format("{}-{}", base, n);
  fs::rename(from, to, ec);
  if (ec) {
    return Fail(core::Wrap(core::Error::New(ec.message()), "move unreadable search index aside"));
  }
  return to;
}

// ---- The raw fields' term dictionaries, kept in memory for loose and prefix expansion.

struct FieldTerms {
  std::vector<std::string> sorted;
  std::vector<Xapian::doccount> freq;
  // (first code point, length in code points) -> indexes into sorted
  std::unordered_map<uint64_t, std::vector<uint32_t>> buckets;
};

uint64_t bucketKey(char32_t first, size_t len) {
  return (static_cast<uint64_t>(first) << 16) | std::min<size_t>(len, 0xFFFF);
}

struct TermCache {
  uint64_t generation = 0;
  FieldTerms title, headings, body;
};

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

// Dictionary terms within `d` edits of `token` with the same first character: closest first,
// then most frequent.
std::vector<std::string> fuzzyTerms(const FieldTerms& f, std::string_view token, int d) {
  std::u32string w = ToCodePoints(token);
  std::vector<std::tuple<int, Xapian::doccount, uint32_t>> found;
  if (w.empty()) return {};
  thread_local std::u32string cand;
  size_t from = w.size() > static_cast<size_t>(d) ? w.size() - d : 1;
  for (size_t len = from; len <= w.size() + d; ++len) {
    auto b = f.buckets.find(bucketKey(w[0], len));
    if (b == f.buckets.end()) continue;
    for (uint32_t idx : b->second) {
      cand = ToCodePoints(f.sorted[idx]);
      int e = editDistance(w, cand, d);
      if (e <= d) found.emplace_back(e, f.freq[idx], idx);
    }
  }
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

// The `most` most frequent dictionary terms starting with `prefix`, most frequent first.
std::vector<std::string> prefixTerms(const FieldTerms& f, std::string_view prefix, size_t most) {
  auto it = std::lower_bound(f.sorted.begin(), f.sorted.end(), prefix,
                             [](const std::string& a, std::string_view b) { return a < b; });
  std::vector<std::pair<Xapian::doccount, uint32_t>> found;
  for (; it != f.sorted.end() && std::string_view(*it).starts_with(prefix); ++it) {
    auto idx = static_cast<uint32_t>(it - f.sorted.begin());
    found.emplace_back(f.freq[idx], idx);
  }
  size_t keep = std::min(found.size(), most);
  std::partial_sort(found.begin(), found.begin() + static_cast<std::ptrdiff_t>(keep), found.end(),
                    [](const auto& a, const auto& b) {
                      return a.first != b.first ? a.first > b.first : a.second < b.second;
                    });
  std::vector<std::string> out;
  for (size_t i = 0; i < keep; ++i) out.push_back(f.sorted[found[i].second]);
  return out;
}

}  // namespace

// ---- The open index.

struct Engine {
  explicit Engine(std::string d, Xapian::WritableDatabase w)
      : dir(std::move(d)), writer(std::move(w)), id(identify(dir)) {}

  std::string dir;
  Xapian::WritableDatabase writer;
  DirId id;                         // the directory the index was opened in
  std::atomic<bool> failed{false};  // a write failed: the writer is reopened before the next run
  std::mutex writerMu;              // one batch application at a time
  core::RWLock commit;              // shared: reopen and read; exclusive: commit
  std::atomic<uint64_t> generation{1};  // bumped by each commit, under `commit`

  std::mutex poolMu;
  std::vector<std::unique_ptr<Xapian::Database>> pool;

  std::mutex cacheMu;
  std::shared_ptr<const TermCache> cache;

  std::unique_ptr<Xapian::Database> acquire() {
    {
      std::lock_guard lk(poolMu);
      if (!pool.empty()) {
        auto db = std::move(pool.back());
        pool.pop_back();
        return db;
      }
    }
    return std::make_unique<Xapian::Database>(dir);
  }
  void release(std::unique_ptr<Xapian::Database> db) {
    std::lock_guard lk(poolMu);
    pool.push_back(std::move(db));
  }

  // Runs `f` on a reader that sees every committed batch, with commits held off meanwhile; a
  // database error (a commit that slipped through, a stale handle) retries on a fresh handle.
  template <class F>
  auto withReader(F&& f) -> decltype(f(std::declval<Xapian::Database&>())) {
    for (int attempt = 0;; ++attempt) {
      std::unique_ptr<Xapian::Database> db;
      try {
        std::shared_lock<core::RWLock> guard(commit);
        db = acquire();
        db->reopen();
        auto r = f(*db);
        guard.unlock();
        release(std::move(db));
        return r;
      } catch (const Xapian::DatabaseError&) {
        if (attempt >= 2) throw;
      }
    }
  }

  // The raw fields' dictionaries as of the reader's revision (called inside withReader).
  std::shared_ptr<const TermCache> terms(Xapian::Database& db) {
    uint64_t gen = generation.load();
    std::lock_guard lk(cacheMu);
    if (cache && cache->generation == gen) return cache;
    auto c = std::make_shared<TermCache>();
    c->generation = gen;
    loadField(db, kTitleRaw, c->title);
    loadField(db, kHeadingsRaw, c->headings);
    loadField(db, kBodyRaw, c->body);
    cache = c;
    return c;
  }
};

namespace {

// ---- Query building.

using XQ = Xapian::Query;

XQ scaled(XQ q, double boost) { return XQ(XQ::OP_SCALE_WEIGHT, q, boost); }

XQ conjunction(const std::vector<XQ>& subs) {
  if (subs.empty()) return XQ::MatchNothing;
  if (subs.size() == 1) return subs[0];
  return XQ(XQ::OP_AND, subs.begin(), subs.end());
}

XQ disjunction(const std::vector<XQ>& subs) {
  if (subs.empty()) return XQ::MatchNothing;
  if (subs.size() == 1) return subs[0];
  return XQ(XQ::OP_OR, subs.begin(), subs.end());
}

XQ synonyms(std::string_view prefix, const std::vector<std::string>& terms) {
  std::vector<XQ> subs;
  for (const std::string& t : terms) subs.emplace_back(cat(prefix, t));
  if (subs.empty()) return XQ::MatchNothing;
  if (subs.size() == 1) return subs[0];
  return XQ(XQ::OP_SYNONYM, subs.begin(), subs.end());
}

struct Built {
  XQ query;
  Marks marks;
  // Analysed body terms whose positions locate a hit's fragment: the query's stems and the stems
  // of the raw words that loose and prefix matching expanded to.
  std::vector<std::string> positional;  // the query's own stems first, then expansions
};

struct Builder {
  const TermCache* cache = nullptr;  // tolerant strength only
  Marks marks;
  std::vector<std::string> positional;
  std::unordered_set<std::string> seen;
  size_t expansions = 0;  // expanded terms added to `positional`

  void addStem(const std::string& stem) {
    if (seen.insert(stem).second) positional.push_back(stem);
  }
  // Only the first few expansions are ever looked up for a fragment (kMaxPositionalTerms).
  void addPositional(const std::string& raw) {
    if (expansions >= kMaxPositionalTerms || IsStopWord(raw)) return;
    std::string stem = PorterStem(raw);
    if (!seen.insert(stem).second) return;
    positional.push_back(std::move(stem));
    ++expansions;
  }

  // A match query: every token of `text` under the analyser, on the field.
  XQ match(std::string_view prefix, Analyzer a, std::string_view text) {
    std::vector<XQ> subs;
    for (std::string& t : Terms(a, text)) {
      if (a == Analyzer::kDocsEn) {
        marks.stems.insert(t);
        addStem(t);
      }
      subs.emplace_back(cat(prefix, t));
    }
    return conjunction(subs);
  }

  // A match query whose tokens each match dictionary terms within `d` edits.
  XQ fuzzy(std::string_view prefix, const FieldTerms& f, std::string_view text, int d) {
    std::vector<XQ> subs;
    for (const std::string& t : rawTokens(text)) {
      std::vector<std::string> terms = fuzzyTerms(f, t, d);
      if (terms.empty()) return XQ::MatchNothing;
      for (const std::string& x : terms) {
        marks.raw.insert(x);
        addPositional(x);
      }
      subs.push_back(synonyms(prefix, terms));
    }
    return conjunction(subs);
  }

  XQ prefixAlternative(std::string_view prefix, const FieldTerms& f, const Incomplete& inc,
                       double boost) {
    // Every term with the prefix, expanded by the index as it matches; the most frequent ones
    // lead to fragments.
    for (const std::string& x : prefixTerms(f, inc.prefix, kMaxPositionalTerms)) addPositional(x);
    XQ px(XQ::OP_WILDCARD, cat(prefix, inc.prefix), kMaxExpansion, XQ::WILDCARD_LIMIT_MOST_FREQUENT,
          XQ::OP_SYNONYM);
    if (inc.preceding.empty()) return scaled(px, boost);
    std::vector<XQ> subs;
    for (const std::string& p : inc.preceding) {
      marks.raw.insert(p);
      addPositional(p);
      subs.emplace_back(cat(prefix, p));
    }
    subs.push_back(px);
    return scaled(conjunction(subs), boost);
  }

  // A phrase query on one field: the analysed words in order and adjacent, where each word the
  // analyser dropped (a stop word), also before the first and after the last kept word, holds
  // its one position: some dropped word of the text must stand there.
  XQ phrase(std::string_view prefix, const std::vector<Token>& toks, uint32_t words) {
    if (toks.empty()) return XQ::MatchNothing;
    std::vector<XQ> subs;
    XQ gap(gapTerm(prefix));
    uint32_t next = 0;
    for (const Token& t : toks) {
      for (; next < t.position; ++next) subs.push_back(gap);
      marks.stems.insert(t.term);
      addStem(t.term);
      subs.emplace_back(cat(prefix, t.term));
      next = t.position + 1;
    }
    for (; next < words; ++next) subs.push_back(gap);
    if (subs.size() == 1) return subs[0];
    return XQ(XQ::OP_PHRASE, subs.begin(), subs.end(), static_cast<Xapian::termcount>(subs.size()));
  }

  XQ phrases(std::string_view text, double title, double headings, double body) {
    std::vector<Token> toks = Analyze(Analyzer::kDocsEn, text);
    uint32_t words = 0;
    ForEachWord(text, [&](size_t, size_t) { ++words; });
    XQ b = phrase(kBody, toks, words);
    return disjunction({scaled(phrase(kTitle, toks, words), title),
                        scaled(phrase(kHeadings, toks, words), headings),
                        body == 1 ? b : scaled(b, body)});
  }

  std::optional<Built> build(Strength s, const Query& q) {
    std::optional<Plan> p = plan(s, q);
    if (!p) return std::nullopt;
    std::vector<XQ> required;
    for (const TermPlan& t : p->terms) {
      std::vector<XQ> alts = {scaled(match(kTitle, Analyzer::kDocsEn, t.word), 3),
                              scaled(match(kHeadings, Analyzer::kDocsEn, t.word), 2),
                              match(kBody, Analyzer::kDocsEn, t.word)};
      if (cache != nullptr && t.distance > 0) {
        alts.push_back(fuzzy(kTitleRaw, cache->title, t.word, t.distance));
        alts.push_back(scaled(fuzzy(kHeadingsRaw, cache->headings, t.word, t.distance), 0.7));
        alts.push_back(scaled(fuzzy(kBodyRaw, cache->body, t.word, t.distance), 0.3));
      }
      if (cache != nullptr && t.prefix) {
        marks.prefixes.push_back(t.prefix->prefix);
        alts.push_back(prefixAlternative(kTitleRaw, cache->title, *t.prefix, 0.8));
        alts.push_back(prefixAlternative(kHeadingsRaw, cache->headings, *t.prefix, 0.5));
        alts.push_back(prefixAlternative(kBodyRaw, cache->body, *t.prefix, 0.2));
      }
      required.push_back(disjunction(alts));
    }
    for (const std::string& ph : p->phrases) required.push_back(phrases(ph, 3, 2, 1));
    XQ query = conjunction(required);
    std::vector<XQ> filters;
    for (const Filter& f : p->filters) {
      std::string_view prefix = f.field == Filter::kPV        ? kPV
                                : f.field == Filter::kProduct ? kProduct
                                                              : kBook;
      filters.emplace_back(keywordTerm(prefix, f.value));
    }
    if (!filters.empty()) query = XQ(XQ::OP_FILTER, query, conjunction(filters));
    query = XQ(XQ::OP_AND_MAYBE, query, phrases(p->boostPhrase, 6, 4, 2));
    return Built{query, std::move(marks), std::move(positional)};
  }
};

std::vector<FacetCount> facet(const Xapian::ValueCountMatchSpy& spy, size_t size) {
  std::vector<FacetCount> out;
  for (auto it = spy.values_begin(); it != spy.values_end(); ++it) {
    out.push_back({*it, static_cast<int64_t>(it.get_termfreq())});
  }
  std::sort(out.begin(), out.end(), [](const FacetCount& a, const FacetCount& b) {
    return a.Count != b.Count ? a.Count > b.Count : a.Term < b.Term;
  });
  if (out.size() > size) out.resize(size);
  return out;
}

// The body fragment of a hit: the text around its densest run of matched word positions, read
// from the body chunks.
std::string bodyFragment(Xapian::Database& db, Xapian::docid did, const Stored& st,
                         const Built& built) {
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
    text += db.get_metadata(base + std::to_string(n));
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
  return FragmentOf(excerpt, from == 0, to >= len, built.marks);
}

uint64_t exactTotalOn(Xapian::Database& db, const Query& q) {
  Builder b;
  std::optional<Built> built = b.build(Strength::kExact, q);
  if (!built) return 0;
  Xapian::Enquire enq(db);
  enq.set_query(built->query);
  enq.set_weighting_scheme(Xapian::BoolWeight());  // a count needs no scores
  Xapian::MSet ms = enq.get_mset(0, 0, db.get_doccount());
  return ms.get_matches_estimated();
}

Result runOn(Engine& e, Xapian::Database& db, Strength s, const Query& q) {
  auto t0 = std::chrono::steady_clock::now();
  Builder b;
  std::shared_ptr<const TermCache> cache;
  if (s == Strength::kTolerant) {
    cache = e.terms(db);
    b.cache = cache.get();
  }
  std::optional<Built> built = b.build(s, q);
  Result res;
  if (!built) return res;
  Xapian::Enquire enq(db);
  enq.set_query(built->query);
  enq.set_weighting_scheme(Xapian::BM25Weight(kBM25K1, 0, 1, kBM25B, 0.5));
  Xapian::ValueCountMatchSpy products(kSlotProduct), versions(kSlotPV);
  enq.add_matchspy(&products);
  enq.add_matchspy(&versions);
  Xapian::doccount total = db.get_doccount();
  auto offset = static_cast<Xapian::doccount>(std::min<int64_t>(q.Offset, total));
  Xapian::MSet ms = enq.get_mset(offset, static_cast<Xapian::doccount>(q.Limit), total);
  res.Total = ms.get_matches_estimated();
  for (auto it = ms.begin(); it != ms.end(); ++it) {
    Stored st = decodeStored(it.get_document().get_data());
    std::string body = bodyFragment(db, *it, st, *built);
    Hit h;
    h.Key = std::move(st.Key);
    h.Product = std::move(st.Product);
    h.Version = std::move(st.Version);
    h.Book = std::move(st.Book);
    h.Slug = std::move(st.Slug);
    h.Score = it.get_weight();
    h.TitleHTML = Fragment(st.Title, built->marks);
    if (core::TrimSpace(h.TitleHTML).empty()) h.TitleHTML.clear();
    h.Title = std::move(st.Title);
    if (!core::TrimSpace(body).empty()) h.Snippets.push_back(std::move(body));
    std::string headings = Fragment(st.Headings, built->marks);
    if (!core::TrimSpace(headings).empty()) h.HeadingSnippets.push_back(std::move(headings));
    res.Hits.push_back(std::move(h));
  }
  res.Products = facet(products, kProductFacetSize);
  res.Versions = facet(versions, kVersionFacetSize);
  res.Took = std::chrono::steady_clock::now() - t0;
  return res;
}

std::string suggestOn(Xapian::Database& db, const Vocabulary* vocab, uint64_t n, const Query& q) {
  if (vocab == nullptr) return "";
  std::string c = vocab->correct(q.Text);
  if (c.empty() || c == q.Text) return "";
  Query cq = q;
  cq.Text = c;
  uint64_t m = exactTotalOn(db, cq);
  return m > 0 && m > n ? c : "";
}

struct Opened {
  std::unique_ptr<Engine> engine;
  bool created = false;  // a new, empty index
};

core::Result<Opened> create(const std::string& dir) {
  std::optional<Xapian::WritableDatabase> w;
  try {
    fs::path parent = fs::path(dir).parent_path();
    if (!parent.empty()) fs::create_directories(parent);
    w.emplace(dir, Xapian::DB_CREATE);
  } catch (const Xapian::Error& e) {
    return Fail(core::Wrap(xapianError(e), "create search index"));
  } catch (const std::exception& e) {
    return Fail(core::Wrap(core::Error::New(e.what()), "create search index"));
  }
  try {
    w->set_metadata(kSchemaKey, kSchemaVersion);
    w->set_metadata(kLayoutKey, kLayoutVersion);
    w->commit();
  } catch (const Xapian::Error& e) {
    try {
      w->close();
    } catch (const Xapian::Error&) {
    }
    return Fail(core::Wrap(xapianError(e), "record search index version"));
  }
  return Opened{std::make_unique<Engine>(dir, std::move(*w)), true};
}

// Opens the index in `dir` or creates it there. An index whose files cannot be read is moved
// aside (kept for inspection, logged) and replaced by a new one: the documentation can always
// be indexed again. `known`: the directory held this index before (reopening after a failure).
core::Result<Opened> openOrCreate(const std::string& dir, bool known = false) {
  std::error_code ec;
  bool exists = fs::exists(dir, ec);
  if (ec) return Fail(core::Wrap(core::Error::New(ec.message()), "open search index"));
  if (!exists) return create(dir);
  auto setAside = [&](const Xapian::Error& e) -> core::Result<Opened> {
    auto to = moveAside(dir);
    if (!to) return Fail(to.error());
    core::log::Warn("search index unreadable, moved aside and rebuilt",
                    {{"path", *to}, {"error", e.get_description()}});
    return create(dir);
  };
  std::optional<Xapian::WritableDatabase> w;
  try {
    w.emplace(dir, Xapian::DB_OPEN);
  } catch (const Xapian::Error& e) {
    if (unreadable(e, dir, known)) return setAside(e);
    return Fail(core::Wrap(xapianError(e), "open search index"));
  }
  auto closeAndSetAside = [&](const Xapian::Error& e) -> core::Result<Opened> {
    try {
      w->close();
    } catch (const Xapian::Error&) {
    }
    w.reset();
    return setAside(e);
  };
  std::optional<std::string> marker;
  try {
    marker = w->get_metadata(kSchemaKey);
    if (w->get_metadata(kLayoutKey) != kLayoutVersion) marker.reset();
  } catch (const Xapian::Error& e) {
    if (unreadable(e, dir, known)) return closeAndSetAside(e);
    marker.reset();
  }
  if (marker && *marker == kSchemaVersion) {
    try {
      probe(dir);
    } catch (const Xapian::Error& e) {
      if (unreadable(e, dir, known)) return closeAndSetAside(e);
      return Fail(core::Wrap(xapianError(e), "open search index"));
    }
    return Opened{std::make_unique<Engine>(dir, std::move(*w)), false};
  }
  try {
    w->close();
  } catch (const Xapian::Error& e) {
    return Fail(core::Wrap(xapianError(e), "close outdated search index"));
  }
  w.reset();
  fs::remove_all(dir, ec);
  if (ec) return Fail(core::Wrap(core::Error::New(ec.message()), "remove outdated search index"));
  return create(dir);
}

// Whether the open index can take the next index run as it is: no write failed, its directory
// is still the one it was opened in, and the index there reads.
std::optional<std::string> unsound(Engine& e) {
  if (e.failed.load()) return "a write failed";
  DirId now = identify(e.dir);
  if (!now.ok) return "the index directory is gone";
  if (!(now == e.id) || !holdsIndex(e.dir)) return "the index directory was replaced";
  try {
    probe(e.dir);
  } catch (const Xapian::Error& err) {
    return "the index does not read: " + err.get_description();
  }
  return std::nullopt;
}

// After a failed write: drops what the transaction held and marks the writer for reopening,
// since its state after a failed commit is not to be trusted.
void abandon(Engine& e) {
  try {
    e.writer.cancel_transaction();
  } catch (const Xapian::Error&) {
  }
  e.failed.store(true);
}

void closeEngine(Engine& e) {
  {
    std::lock_guard lk(e.poolMu);
    e.pool.clear();
  }
  e.writer.close();
}

template <class T, class F>
core::Result<T> guarded(std::string_view context, F&& f) {
  try {
    return f();
  } catch (const Xapian::Error& e) {
    // Index files that cannot be opened (the directory removed or replaced under the server):
    // the index is unavailable until the next index run brings it back.
    std::string_view type = e.get_type();
    core::Error err = type == "DatabaseOpeningError" || type == "DatabaseNotFoundError"
                          ? core::WithDetail(ErrIndexUnavailable, e.get_description())
                          : xapianError(e);
    return Fail(context.empty() ? err : core::Wrap(err, context));
  } catch (const std::exception& e) {
    core::Error err = core::Error::New(e.what());
    return Fail(context.empty() ? err : core::Wrap(err, context));
  }
}

}  // namespace

// ---- Batch

struct PendingOps {
  struct Op {
    std::string id;
    std::optional<Prepared> doc;  // none: delete
  };
  std::vector<Op> ops;
  std::unordered_map<std::string, size_t> byId;

  void put(std::string id, std::optional<Prepared> doc) {
    auto [it, inserted] = byId.try_emplace(id, ops.size());
    if (inserted) {
      ops.push_back({std::move(id), std::move(doc)});
    } else {
      ops[it->second].doc = std::move(doc);
    }
  }
  void clear() {
    ops.clear();
    byId.clear();
  }
};

Batch::Batch(search::Index* idx, std::unique_ptr<PendingOps> ops)
    : idx_(idx), ops_(std::move(ops)) {}
Batch::Batch(Batch&&) noexcept = default;
Batch& Batch::operator=(Batch&&) noexcept = default;
Batch::~Batch() = default;

core::Result<void> Batch::Index(const Doc& doc) {
  if (!ops_) return Fail(ErrIndexUnavailable);
  if (doc.Key.empty()) return Fail(core::Error::New("document id cannot be empty"));
  return guarded<void>("", [&]() -> core::Result<void> {
    ops_->put(keywordTerm(kId, valid(doc.Key)), makeDocument(doc));
    return {};
  });
}

void Batch::Delete(std::string_view key) {
  if (!ops_ || key.empty()) return;
  ops_->put(keywordTerm(kId, valid(key)), std::nullopt);
}

size_t Batch::Size() const { return ops_ ? ops_->ops.size() : 0; }

core::Result<void> Batch::Apply() {
  if (!ops_) return Fail(ErrIndexUnavailable);
  std::shared_lock lk(idx_->mu_);
  Engine* e = idx_->idx_.get();
  if (e == nullptr) return Fail(ErrIndexUnavailable);
  if (ops_->ops.empty()) return {};
  std::lock_guard w(e->writerMu);
  try {
    e->writer.begin_transaction();
    for (const PendingOps::Op& op : ops_->ops) {
      size_t old = storedChunks(e->writer, op.id);
      std::string base = bodyKeyBase(op.id);
      size_t kept = 0;
      if (op.doc) {
        e->writer.replace_document(op.id, op.doc->doc);
        kept = op.doc->chunks.size();
        for (size_t i = 0; i < kept; ++i) {
          e->writer.set_metadata(base + std::to_string(i), op.doc->chunks[i]);
        }
      } else {
        e->writer.delete_document(op.id);
      }
      for (size_t i = kept; i < old; ++i) e->writer.set_metadata(base + std::to_string(i), "");
    }
    std::unique_lock<core::RWLock> commit(e->commit);
    e->writer.commit_transaction();
    e->generation.fetch_add(1);
  } catch (const Xapian::Error& err) {
    abandon(*e);
    return Fail(core::Wrap(xapianError(err), "apply index batch"));
  } catch (const std::exception& err) {
    abandon(*e);
    return Fail(core::Wrap(core::Error::New(err.what()), "apply index batch"));
  }
  ops_->clear();
  return {};
}

// ---- Index

Index::Index(std::string dir) : dir_(std::move(dir)) {}

Index::~Index() {
  if (idx_) {
    try {
      closeEngine(*idx_);
    } catch (const Xapian::Error&) {
    }
  }
}

core::Result<std::unique_ptr<Index>> Index::Open(std::string dir) {
  auto opened = openOrCreate(dir);
  if (!opened) return Fail(opened.error());
  std::unique_ptr<Index> idx(new Index(std::move(dir)));
  idx->idx_ = std::move(opened->engine);
  return idx;
}

core::Result<void> Index::Close() {
  std::unique_lock lk(mu_);
  closed_ = true;
  if (!idx_) return {};
  std::unique_ptr<Engine> e = std::move(idx_);
  try {
    closeEngine(*e);
  } catch (const Xapian::Error& err) {
    return Fail(core::Wrap(xapianError(err), "close search index"));
  }
  return {};
}

core::Result<void> Index::Reset() {
  std::unique_lock lk(mu_);
  if (idx_) {
    try {
      closeEngine(*idx_);
    } catch (const Xapian::Error& err) {
      return Fail(core::Wrap(xapianError(err), "close search index"));
    }
    idx_.reset();
  }
  std::error_code ec;
  fs::remove_all(dir_, ec);
  if (ec) return Fail(core::Wrap(core::Error::New(ec.message()), "remove search index"));
  vocab_.store(nullptr);
  auto opened = openOrCreate(dir_);
  if (!opened) return Fail(opened.error());
  idx_ = std::move(opened->engine);
  return {};
}

core::Result<bool> Index::Recover() {
  {
    std::shared_lock lk(mu_);
    if (closed_) return Fail(ErrIndexUnavailable);
    if (idx_ && !unsound(*idx_)) return false;
  }
  std::unique_lock lk(mu_);
  if (closed_) return Fail(ErrIndexUnavailable);
  std::string reason = "the index is not open";
  if (idx_) {
    std::optional<std::string> why = unsound(*idx_);
    if (!why) return false;  // another caller brought it back meanwhile
    reason = std::move(*why);
    try {
      closeEngine(*idx_);
    } catch (const Xapian::Error&) {
      // A writer that cannot close cleanly is dropped all the same; its last commit stands.
    }
    idx_.reset();
  }
  core::log::Warn("reopening the search index", {{"reason", reason}});
  auto opened = openOrCreate(dir_, /*known=*/true);
  if (!opened) return Fail(opened.error());
  idx_ = std::move(opened->engine);
  if (opened->created) vocab_.store(nullptr);
  return opened->created;
}

core::Result<uint64_t> Index::Count() {
  std::shared_lock lk(mu_);
  if (!idx_) return Fail(ErrIndexUnavailable);
  return guarded<uint64_t>("", [&]() -> core::Result<uint64_t> {
    return idx_->withReader([](Xapian::Database& db) -> uint64_t { return db.get_doccount(); });
  });
}

Batch Index::NewBatch() {
  std::shared_lock lk(mu_);
  return Batch(this, idx_ ? std::make_unique<PendingOps>() : nullptr);
}

core::Result<uint64_t> Index::exactTotal(const Query& q0) {
  Query q = q0;
  q.Text = valid(q.Text);
  std::shared_lock lk(mu_);
  if (!idx_) return Fail(ErrIndexUnavailable);
  return guarded<uint64_t>("search", [&]() -> core::Result<uint64_t> {
    return idx_->withReader([&](Xapian::Database& db) { return exactTotalOn(db, q); });
  });
}

core::Result<search::Result> Index::Search(const Query& q0) {
  Query q = q0;
  q.Text = valid(q.Text);
  if (q.Limit <= 0) q.Limit = 20;
  if (q.Limit > 100) q.Limit = 100;
  if (q.Offset < 0) q.Offset = 0;
  std::shared_lock lk(mu_);
  if (!idx_) return Fail(ErrIndexUnavailable);
  std::shared_ptr<const Vocabulary> vocab = vocab_.load();
  Engine& e = *idx_;
  return guarded<search::Result>("search", [&]() -> core::Result<search::Result> {
    return e.withReader([&](Xapian::Database& db) -> search::Result {
      if (!canBeTolerant(q.Text)) return runOn(e, db, Strength::kExact, q);
      uint64_t n = exactTotalOn(db, q);
      bool tolerant = n < kTolerantBelow;
      search::Result res = runOn(e, db, tolerant ? Strength::kTolerant : Strength::kExact, q);
      if (tolerant && n == 0 && res.Total > 0) res.Fuzzy = true;
      if (tolerant) res.Suggestion = suggestOn(db, vocab.get(), n, q);
      return res;
    });
  });
}

core::Result<void> Index::RebuildVocabulary() {
  std::shared_lock lk(mu_);
  if (!idx_) return Fail(ErrIndexUnavailable);
  using Totals = std::unordered_map<std::string, int64_t>;
  auto totals = guarded<Totals>("", [&]() -> core::Result<Totals> {
    return idx_->withReader([&](Xapian::Database& db) -> core::Result<Totals> {
      Totals t;
      for (auto [name, prefix] : {std::pair{"TitleRaw", kTitleRaw},
                                  {"HeadingsRaw", kHeadingsRaw},
                                  {"BodyRaw", kBodyRaw}}) {
        std::string p(prefix);
        try {
          for (auto it = db.allterms_begin(p); it != db.allterms_end(p); ++it) {
            std::string term = (*it).substr(p.size());
            if (isWord(term)) t[term] += it.get_termfreq();
          }
        } catch (const Xapian::DatabaseModifiedError&) {
          throw;
        } catch (const Xapian::Error& e) {
          return Fail(core::Wrap(xapianError(e), fmt::format("read {} words", name)));
        }
      }
      return t;
    });
  });
  if (!totals) return Fail(totals.error());
  vocab_.store(std::make_shared<const Vocabulary>(Vocabulary::Build(*totals)));
  return {};
}

search::Matcher Index::Matcher(std::string_view text0) {
  search::Matcher m(this);
  std::string text = valid(text0);
  std::shared_lock lk(mu_);
  if (!idx_) return m;
  ParsedText parsed = parseText(text);
  std::vector<std::string> words = parsed.terms;
  for (const std::string& ph : parsed.phrases) {
    ParsedText split = parseText(ph);  // no quotes inside: splits at white space
    words.insert(words.end(), split.terms.begin(), split.terms.end());
  }
  for (const std::string& w : words) {
    for (std::string& s : stems(w)) m.stems_.insert(std::move(s));
    std::string l = Lower(w);
    if (fuzzyDistance(l) > 0) m.fuzzy_.push_back(std::move(l));
  }
  std::optional<Incomplete> inc = incompleteTerm(text);
  if (inc && !parsed.terms.empty() && searchable(parsed.terms.back())) m.prefix_ = inc->prefix;
  return m;
}

}  // namespace tessary::search
