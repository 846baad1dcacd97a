#include "search/index.h"

#include <fcntl.h>
#include <xapian.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <tuple>
#include <unordered_map>

#include <fmt/format.h>

#include "core/log.h"
#include "core/rwlock.h"
#include "core/strings.h"
#include "core/unicode.h"
#include "search/analysis.h"
#include "search/dictionary.h"
#include "search/fragment.h"
#include "search/index_dir.h"
#include "search/make_doc.h"
#include "search/matcher.h"
#include "search/query_build.h"
#include "search/reader_pool.h"
#include "search/schema.h"
#include "search/snippet.h"
#include "search/stored.h"
#include "search/suggest.h"
#include "search/xapian_query.h"

namespace tessary::search {
namespace {

namespace fs = std::filesystem;

// A search with fewer exact matches becomes tolerant.
constexpr uint64_t kTolerantBelow = 20;
constexpr size_t kProductFacetSize = 50;
// BM25 with little length normalisation: one document length covers all fields here, so long
// pages must not bury a short page that names the words in its title. Chosen on the real
// documentation corpus with judged queries (bench/results/search.md): k1 from 0.8 to 1.5 and b
// from 0.1 to 0.5 rank alike there; a higher b loses prefix searches of an earlier query set.
constexpr double kBM25K1 = 1.0;
constexpr double kBM25B = 0.1;
constexpr size_t kVersionFacetSize = 200;

core::Error xapianError(const Xapian::Error& e) { return core::Error::New(e.get_description()); }

}  // namespace

// ---- The open index.

// Tells engines apart: a new engine may take the address of one that was closed.
std::atomic<uint64_t> nextEngineSerial{1};

struct Engine {
  explicit Engine(std::string d, Xapian::WritableDatabase w)
      : dir(std::move(d)), writer(std::move(w)), id(identify(dir)), pool(dir) {}

  const uint64_t serial = nextEngineSerial.fetch_add(1);
  std::string dir;
  Xapian::WritableDatabase writer;
  DirId id;                         // the directory the index was opened in
  std::atomic<bool> failed{false};  // a write failed: the writer is reopened before the next run
  std::mutex writerMu;              // one batch application at a time
  core::RWLock commit;              // shared: reopen and read; exclusive: commit
  std::atomic<uint64_t> generation{1};  // bumped by each commit, under `commit`

  ReaderPool pool;
  TermCacheSlot cache;

  // Runs `f` on a reader that sees every committed batch, with commits held off meanwhile; a
  // database error (a commit that slipped through, a stale handle) retries on a fresh handle.
  template <class F>
  auto withReader(F&& f) -> decltype(f(std::declval<Xapian::Database&>())) {
    for (int attempt = 0;; ++attempt) {
      std::unique_ptr<Xapian::Database> db;
      try {
        std::shared_lock<core::RWLock> guard(commit);
        db = pool.acquire();
        db->reopen();
        auto r = f(*db);
        guard.unlock();
        pool.release(std::move(db));
        return r;
      } catch (const Xapian::DatabaseError&) {
        if (attempt >= 2) throw;
      }
    }
  }

  // The raw fields' dictionaries as of the reader's revision (called inside withReader).
  std::shared_ptr<const TermCache> terms(Xapian::Database& db) {
    return cache.get(db, generation.load());
  }
};

namespace {

// The number of documents the exact query for `q` matches, counted up to `enough`: the exact
// number when below it, otherwise some number at least `enough`.
uint64_t exactTotalOn(Xapian::Database& db, const Query& q, Xapian::doccount enough) {
  Builder b;
  std::optional<Built> built = b.build(Strength::kExact, q);
  if (!built) return 0;
  Xapian::Enquire enq(db);
  enq.set_query(built->query);
  enq.set_weighting_scheme(Xapian::BoolWeight());  // a count needs no scores
  // Up to `enough` matching documents, found one by one: fewer means all of them. (The bound
  // the matcher gives after looking at a few documents without taking any depends on which
  // documents it looked at first, that is on the order the pages were indexed in, and would
  // make the choice between the exact and the tolerant search differ from one index to
  // another of the same pages.)
  Xapian::MSet ms = enq.get_mset(0, enough, enough);
  if (ms.size() < enough) return ms.size();
  return std::max<uint64_t>(ms.get_matches_lower_bound(), enough);
}

// One matching version of a page.
struct PageVersion {
  Xapian::docid did = 0;
  std::string pv;  // "product/version"
  size_t productLen = 0;
  int64_t rank = 0;

  std::string_view Product() const { return std::string_view(pv).substr(0, productLen); }
  std::string_view Version() const { return std::string_view(pv).substr(productLen + 1); }
};

// The most versions of one page that grouping looks at.
constexpr Xapian::doccount kMaxVersionsPerPage = 200;

// One page of a grouped search: its matching versions (in document order, at most
// kMaxVersionsPerPage) and its best document, which stands for the page in the ranking.
struct PageMatches {
  std::vector<PageVersion> versions;
  double best = 0;
  Xapian::docid bestDid = 0;
  std::string bestKey;
};

// Counts every match by version and product (the facets) and, grouping, gathers the matches by
// page as the matcher passes them. The best document of a page is the one the ranking puts first:
// the highest weight, then the lowest key. The number of pages is the number of entries.
//
// The one value read per match is the key, "product/version/slug", which names the version and
// the page too: value reads cost most of a count, and Xapian keeps only the slot it read last
// at hand (the matcher reads the key as well, to break ties).
class MatchCounter : public Xapian::MatchSpy {
 public:
  explicit MatchCounter(bool grouped) : grouped_(grouped) {}

  void operator()(const Xapian::Document& doc, double wt) override {
    ++total_;
    const std::string key = doc.get_value(kSlotKey);
    const size_t productEnd = key.find('/');
    const size_t versionEnd =
        productEnd == std::string::npos ? productEnd : key.find('/', productEnd + 1);
    if (versionEnd == std::string::npos) return;  // not a page's key
    const std::string_view pv = std::string_view(key).substr(0, versionEnd);
    if (auto it = versions_.find(pv); it != versions_.end()) {
      ++it->second;
    } else {
      versions_.emplace(pv, 1);
    }
    if (!grouped_) return;
    page_.assign(key, 0, productEnd);
    page_.append(key, versionEnd);
    auto it = pages_.find(page_);
    if (it == pages_.end()) it = pages_.emplace(page_, PageMatches{}).first;
    PageMatches& m = it->second;
    const Xapian::docid did = doc.get_docid();
    if (m.bestDid == 0 || wt > m.best || (wt == m.best && key < m.bestKey)) {
      m.best = wt;
      m.bestDid = did;
      m.bestKey = key;
    }
    if (m.versions.size() < kMaxVersionsPerPage)
      m.versions.push_back({did, std::string(pv), productEnd, 0});
  }

  Xapian::doccount Total() const { return total_; }
  core::StringMap<PageMatches>& Pages() { return pages_; }

  std::vector<FacetCount> Versions() const { return top(versions_, kVersionFacetSize); }
  std::vector<FacetCount> Products() const {
    core::StringMap<int64_t> products;
    for (const auto& [pv, n] : versions_) products[pv.substr(0, pv.find('/'))] += n;
    return top(products, kProductFacetSize);
  }

 private:
  static std::vector<FacetCount> top(const core::StringMap<int64_t>& counts, size_t size) {
    std::vector<FacetCount> out;
    out.reserve(counts.size());
    for (const auto& [term, n] : counts) out.push_back({term, n});
    std::sort(out.begin(), out.end(), [](const FacetCount& a, const FacetCount& b) {
      return a.Count != b.Count ? a.Count > b.Count : a.Term < b.Term;
    });
    if (out.size() > size) out.resize(size);
    return out;
  }

  bool grouped_;
  Xapian::doccount total_ = 0;
  core::StringMap<int64_t> versions_;
  core::StringMap<PageMatches> pages_;
  std::string page_;  // "product/slug" of the match at hand
};

Result runOn(Engine& e, Xapian::Database& db, Strength s, const Query& q) {
  auto t0 = std::chrono::steady_clock::now();
  Builder b;
  std::shared_ptr<const TermCache> cache;
  if (s != Strength::kExact) {
    cache = e.terms(db);
    b.cache = cache.get();
  }
  b.db = &db;
  std::optional<Built> built = b.build(s, q);
  Result res;
  if (!built) return res;
  Xapian::Enquire enq(db);
  enq.set_query(built->query);
  enq.set_weighting_scheme(Xapian::BM25Weight(kBM25K1, 0, 1, kBM25B, 0.5));
  // Equal scores (copies of one page, pages named alike) rank by key, not by document number,
  // which follows the order the indexer happened to add the pages in.
  enq.set_sort_by_relevance_then_value(kSlotKey, false);
  // Grouped: one hit per page. The collapsed counts would be estimates, so the counter counts:
  // every match passes it, and every match is looked at (check_at_least). The same pass gathers
  // the matching versions of every page.
  const bool grouped = q.Rank && q.Version.empty();
  MatchCounter counter(grouped);
  enq.add_matchspy(&counter);
  Xapian::doccount total = db.get_doccount();
  auto offset = static_cast<Xapian::doccount>(std::min<int64_t>(q.Offset, total));
  // Grouped, the pages are ranked from the spy (every match passes it with its weight), so the
  // match set itself is not needed beyond its counts.
  Xapian::MSet ms = grouped ? enq.get_mset(0, 1, total)
                            : enq.get_mset(offset, static_cast<Xapian::doccount>(q.Limit), total);
  res.Total = ms.get_matches_estimated();
  res.Grouped = grouped;
  if (grouped) {
    res.Total = counter.Total();
    res.Pages = static_cast<decltype(res.Pages)>(counter.Pages().size());
  }
  MatchMemo memo;  // the hits share most of their words
  auto makeHit = [&](Xapian::docid did, const Xapian::Document& doc, double score) {
    Stored st = decodeStored(doc.get_data());
    std::string body = bodyFragment(db, did, st, *built, &memo);
    Hit h;
    h.Key = std::move(st.Key);
    h.Product = std::move(st.Product);
    h.Version = std::move(st.Version);
    h.Book = std::move(st.Book);
    h.Slug = std::move(st.Slug);
    h.Score = score;
    h.TitleHTML = Fragment(st.Title, built->marks, 200, &memo);
    if (core::TrimSpace(h.TitleHTML).empty()) h.TitleHTML.clear();
    h.Title = std::move(st.Title);
    if (!core::TrimSpace(body).empty()) h.Snippets.push_back(std::move(body));
    std::string headings = Fragment(st.Headings, built->marks, 200, &memo);
    if (!core::TrimSpace(headings).empty()) h.HeadingSnippets.push_back(std::move(headings));
    return h;
  };
  if (!grouped) {
    for (auto it = ms.begin(); it != ms.end(); ++it) {
      res.Hits.push_back(makeHit(*it, it.get_document(), it.get_weight()));
    }
  } else {
    // The pages in the ranking's order (each by its best document), then the page's version of
    // the highest rank is shown and the others are listed by rank.
    std::vector<PageMatches*> pages;
    pages.reserve(counter.Pages().size());
    for (auto& [_, m] : counter.Pages()) pages.push_back(&m);
    const size_t from = std::min<size_t>(offset, pages.size());
    const size_t to = std::min<size_t>(from + static_cast<size_t>(q.Limit), pages.size());
    std::partial_sort(pages.begin(), pages.begin() + static_cast<std::ptrdiff_t>(to), pages.end(),
                      [](const PageMatches* x, const PageMatches* y) {
                        if (x->best != y->best) return x->best > y->best;
                        return x->bestKey < y->bestKey;
                      });
    for (size_t i = from; i < to; ++i) {
      PageMatches& m = *pages[i];
      std::vector<PageVersion>& all = m.versions;
      Xapian::docid shown = m.bestDid;
      if (all.size() >= 2) {
        for (PageVersion& v : all) v.rank = q.Rank(v.Product(), v.Version());
        std::stable_sort(all.begin(), all.end(), [](const PageVersion& x, const PageVersion& y) {
          return x.rank > y.rank;
        });
        shown = all.front().did;
      }
      Hit h = makeHit(shown, db.get_document(shown), m.best);
      for (size_t j = 1; j < all.size(); ++j) h.OtherVersions.emplace_back(all[j].Version());
      res.Hits.push_back(std::move(h));
    }
  }
  res.Products = counter.Products();
  res.Versions = counter.Versions();
  res.Took = std::chrono::steady_clock::now() - t0;
  return res;
}

// Whether a search for any of the words differs from one for all of them: more than one word
// or phrase is kept.
bool partialDiffers(const Query& q) {
  std::optional<Plan> p = plan(Strength::kExact, q);
  return p && p->terms.size() + p->phrases.size() > 1;
}

// Whether some page within `scope` has a raw term matching `term` (a word, or with `prefix` the
// start of one) in its title, headings or body.
bool withinScope(Xapian::Database& db, const Scope& scope, std::string_view term, bool prefix) {
  std::vector<Xapian::Query> subs;
  for (std::string_view field : {kTitleRaw, kHeadingsRaw, kBodyRaw}) {
    const std::string t = cat(field, term);
    if (t.size() > kMaxTermBytes) return false;
    subs.push_back(prefix ? Xapian::Query(Xapian::Query::OP_WILDCARD, t, kMaxExpansion,
                                          Xapian::Query::WILDCARD_LIMIT_MOST_FREQUENT)
                          : Xapian::Query(t));
  }
  Xapian::Enquire enq(db);
  enq.set_query(Xapian::Query(Xapian::Query::OP_FILTER,
                              Xapian::Query(Xapian::Query::OP_OR, subs.begin(), subs.end()),
                              ScopeQuery(scope)));
  enq.set_weighting_scheme(Xapian::BoolWeight());
  return enq.get_mset(0, 1).size() > 0;
}

std::string suggestOn(Xapian::Database& db, const Vocabulary* vocab, uint64_t n, const Query& q) {
  if (vocab == nullptr) return "";
  // Within a scope, only words found within it are known or offered.
  std::optional<WordCheck> check;
  if (q.Within) {
    const Scope& scope = *q.Within;
    check =
        WordCheck{.has = [&](std::string_view w) { return withinScope(db, scope, w, false); },
                  .hasPrefix = [&](std::string_view w) { return withinScope(db, scope, w, true); }};
  }
  std::string c = vocab->correct(q.Text, check ? &*check : nullptr);
  if (c.empty() || c == q.Text) return "";
  Query cq = q;
  cq.Text = c;
  // Whether the corrected text matches more documents than `n` (the exact number).
  uint64_t m = exactTotalOn(db, cq, static_cast<Xapian::doccount>(n + 1));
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
  e.pool.clear();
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

PreparedDoc::PreparedDoc(std::string id, std::unique_ptr<Prepared> doc)
    : id_(std::move(id)), doc_(std::move(doc)) {}
PreparedDoc::PreparedDoc(PreparedDoc&&) noexcept = default;
PreparedDoc& PreparedDoc::operator=(PreparedDoc&&) noexcept = default;
PreparedDoc::~PreparedDoc() = default;

core::Result<PreparedDoc> Prepare(const Doc& doc) {
  if (doc.Key.empty()) return Fail(core::Error::New("document id cannot be empty"));
  return guarded<PreparedDoc>("", [&]() -> core::Result<PreparedDoc> {
    return PreparedDoc(keywordTerm(kId, valid(doc.Key)),
                       std::make_unique<Prepared>(makeDocument(doc)));
  });
}

core::Result<void> Batch::Index(const Doc& doc) {
  if (!ops_) return Fail(ErrIndexUnavailable);
  auto prepared = Prepare(doc);
  if (!prepared) return Fail(prepared.error());
  return Add(std::move(*prepared));
}

core::Result<void> Batch::Add(PreparedDoc doc) {
  if (!ops_) return Fail(ErrIndexUnavailable);
  if (!doc.doc_) return Fail(core::Error::New("document was already added"));
  ops_->put(std::move(doc.id_), std::move(*doc.doc_));
  return {};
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
    uint64_t written = parseLen(e->writer.get_metadata(kWrittenKey)) + ops_->ops.size();
    e->writer.set_metadata(kWrittenKey, std::to_string(written));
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
      search::Result res;
      if (!canBeTolerant(q.Text)) {
        res = runOn(e, db, Strength::kExact, q);
      } else {
        uint64_t n = exactTotalOn(db, q, kTolerantBelow);  // exact below kTolerantBelow
        bool tolerant = n < kTolerantBelow;
        res = runOn(e, db, tolerant ? Strength::kTolerant : Strength::kExact, q);
        if (tolerant && n == 0 && res.Total > 0) res.Fuzzy = true;
        if (tolerant) res.Suggestion = suggestOn(db, vocab.get(), n, q);
      }
      // Neither every word nor every word loosely: the pages with the most of the words, said so.
      if (res.Total == 0 && partialDiffers(q)) {
        std::string suggestion = std::move(res.Suggestion);
        res = runOn(e, db, Strength::kPartial, q);
        res.Partial = res.Total > 0;
        res.Suggestion = std::move(suggestion);
      }
      return res;
    });
  });
}

core::Result<bool> Index::Compact() {
  const std::string fresh = dir_ + ".compacting";
  auto dropFresh = [&] {
    std::error_code ec;
    fs::remove_all(fresh, ec);
  };
  uint64_t serial = 0, generation = 0;
  {
    // The copy is written beside the index while searches go on; no batch lands meanwhile.
    std::shared_lock lk(mu_);
    Engine* e = idx_.get();
    if (e == nullptr) return Fail(ErrIndexUnavailable);
    std::lock_guard w(e->writerMu);
    auto made = guarded<bool>("compact search index", [&]() -> core::Result<bool> {
      uint64_t written = parseLen(e->writer.get_metadata(kWrittenKey));
      if (written == 0 || written * 4 < e->writer.get_doccount()) return false;
      fs::remove_all(fresh);  // left by an interrupted compaction
      Xapian::Database(e->dir).compact(fresh);
      Xapian::WritableDatabase copy(fresh, Xapian::DB_OPEN);
      copy.set_metadata(kWrittenKey, "");
      copy.commit();
      copy.close();
      return true;
    });
    if (!made || !*made) {
      dropFresh();
      return made;
    }
    serial = e->serial;
    generation = e->generation.load();
  }
  std::unique_lock lk(mu_);
  if (!idx_ || idx_->serial != serial || idx_->generation.load() != generation) {
    dropFresh();  // a batch was applied, or the index was reset or reopened, meanwhile
    return false;
  }
  try {
    closeEngine(*idx_);
  } catch (const Xapian::Error& err) {
    dropFresh();
    return Fail(core::Wrap(xapianError(err), "compact search index"));
  }
  idx_.reset();
  // Reopens whatever the directory holds now; without an index there the next run makes one.
  auto reopen = [&] {
    auto opened = openOrCreate(dir_, /*known=*/true);
    if (!opened) return;
    idx_ = std::move(opened->engine);
    if (opened->created) vocab_.store(nullptr);
  };
  // The compacted copy and the index trade places in one step, so that a crash at any point
  // leaves one whole index under the index's name; the old files then go with the copy's name.
  if (::renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, dir_.c_str(), RENAME_EXCHANGE) != 0) {
    const std::error_code ec(errno, std::generic_category());
    dropFresh();
    reopen();
    return Fail(core::Wrap(core::Error::New(ec.message()), "compact search index"));
  }
  reopen();
  dropFresh();
  if (!idx_) return Fail(core::Wrap(ErrIndexUnavailable, "compact search index"));
  return true;
}

core::Result<void> Index::RebuildVocabulary() {
  std::shared_lock lk(mu_);
  if (!idx_) return Fail(ErrIndexUnavailable);
  using Totals = std::unordered_map<std::string, int64_t>;
  Engine& e = *idx_;
  auto totals = guarded<Totals>("", [&]() -> core::Result<Totals> {
    return e.withReader([&](Xapian::Database& db) -> core::Result<Totals> {
      // The same reading gives the loose and prefix matching its dictionaries of this revision,
      // so that the first tolerant search after an index run finds them ready.
      auto c = std::make_shared<TermCache>();
      c->generation = e.generation.load();
      Totals t;
      for (auto [name, prefix, field] : {std::tuple{"TitleRaw", kTitleRaw, &c->title},
                                         {"HeadingsRaw", kHeadingsRaw, &c->headings},
                                         {"BodyRaw", kBodyRaw, &c->body}}) {
        try {
          loadField(db, prefix, *field);
        } catch (const Xapian::DatabaseModifiedError&) {
          throw;
        } catch (const Xapian::Error& err) {
          return Fail(core::Wrap(xapianError(err), fmt::format("read {} words", name)));
        }
        for (size_t i = 0; i < field->sorted.size(); ++i) {
          if (isWord(field->sorted[i])) t[field->sorted[i]] += field->freq[i];
        }
      }
      e.cache.put(std::move(c));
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
