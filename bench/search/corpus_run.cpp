// The whole-corpus run: indexes a docs tree, prints what the reader's queries find, and measures
// Search latency beside a plain Xapian reference (QueryParser with a prefix and spelling
// fallback chain) built from the same documents in the same run.
//
//   search_corpus <docs dir> <work dir> [repetitions]
//
// SEARCH_JUDGED=<file> also ranks a judged query set (lines "query<TAB>product/version/slug":
// the page a reader wants first) and prints each query's rank of that page in the first ten
// hits (0: not among them) and MRR@10; SEARCH_JUDGED_ONLY=1 stops after that.
//
// SEARCH_DUMP=<file> writes every field of the answers to the queries below and the judged ones
// (two pages of 20 hits, and the first page within the first product of the facets) and stops:
// two builds that must answer alike are compared with diff.
#include <xapian.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "corpus_load.h"
#include "search/index.h"
#include "search/suggest.h"

using namespace tessary;
using Clock = std::chrono::steady_clock;

namespace {

struct Q {
  std::string text;
  std::string want;  // key of the page that should come first ("" when any)
  std::string kind;  // "exact", "tolerant"
};

const std::vector<Q> kQueries = {
    {"pg_dump", "postgresql/15/app-pgdump", "exact"},
    {"os.path.join", "python/3.11/library/os.path", "exact"},
    {"subprocess", "python/3.11/library/subprocess", "exact"},
    {"asyncio", "python/3.11/library/asyncio", "exact"},
    {"vacuum", "postgresql/15/sql-vacuum", "exact"},
    {"\"create index\"", "postgresql/15/sql-createindex", "exact"},
    {"npm install", "npm/11/commands/npm-install", "exact"},
    {"django migrations", "django/3.2/topics/migrations", "exact"},
    {"middleware", "django/3.2/topics/http/middleware", "exact"},
    {"querysets", "django/3.2/ref/models/querysets", "exact"},
    {"docker volume create", "docker/20.10/reference/commandline/volume_create", "exact"},
    {"dockerfile reference", "docker/20.10/reference/builder", "exact"},
    {"fs.readFile", "nodejs/18/fs", "exact"},
    {"json.loads", "python/3.11/library/json", "exact"},
    {"\"logical replication\"", "postgresql/15/logical-replication", "exact"},
    {"transactions", "", "exact"},
    {"asyncronous", "", "tolerant"},
    {"transacton", "", "tolerant"},
    {"subproc", "python/3.11/library/subprocess", "tolerant"},
    {"replicaton", "", "tolerant"},
    {"middelware", "", "tolerant"},
    {"querset", "django/3.2/ref/models/querysets", "tolerant"},
    {"authentcation", "", "tolerant"},
    {"pg_dum", "postgresql/15/app-pgdump", "tolerant"},
    {"json.lo", "python/3.11/library/json", "tolerant"},
    {"environmnt variables ", "", "tolerant"},
};

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// CPU time of the calling thread, in ms: less disturbed than wall time on a shared machine.
double cpuMs() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

struct Stats {
  double median, p95, p99;
};

Stats stats(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  auto at = [&](double q) {
    return v[std::min(v.size() - 1, static_cast<size_t>(q * static_cast<double>(v.size())))];
  };
  return {at(0.5), at(0.95), at(0.99)};
}

// Plain Xapian: one text field per document (title weighted 3, headings 2), English stemming,
// spelling data; the chain is AND with the last word as a prefix, then the corrected query.
struct Reference {
  std::string dir;
  std::unique_ptr<Xapian::Database> db;  // for the calling thread only: see handle()

  // Xapian::Database objects are not thread-safe: one handle per thread.
  Xapian::Database& handle() {
    thread_local std::unique_ptr<Xapian::Database> mine;
    if (!mine) mine = std::make_unique<Xapian::Database>(dir);
    return *mine;
  }

  void build(const std::vector<search::Doc>& docs) {
    Xapian::WritableDatabase w(dir, Xapian::DB_CREATE_OR_OVERWRITE);
    Xapian::TermGenerator tg;
    tg.set_stemmer(Xapian::Stem("english"));
    tg.set_database(w);
    tg.set_flags(Xapian::TermGenerator::FLAG_SPELLING);
    w.begin_transaction();
    for (const auto& d : docs) {
      Xapian::Document doc;
      tg.set_document(doc);
      tg.index_text(d.Title, 3);
      tg.increase_termpos();
      tg.index_text(d.Headings, 2);
      tg.increase_termpos();
      tg.index_text(d.Body);
      doc.set_data(d.Body);
      doc.add_boolean_term("Q" + d.Key.substr(0, 200));
      w.add_document(doc);
    }
    w.commit_transaction();
    w.close();
    db = std::make_unique<Xapian::Database>(dir);
  }

  size_t search(const std::string& text) {
    Xapian::QueryParser qp;
    Xapian::Database& h = handle();
    qp.set_database(h);
    qp.set_stemmer(Xapian::Stem("english"));
    qp.set_stemming_strategy(Xapian::QueryParser::STEM_SOME);
    qp.set_default_op(Xapian::Query::OP_AND);
    unsigned flags = Xapian::QueryParser::FLAG_DEFAULT | Xapian::QueryParser::FLAG_PARTIAL |
                     Xapian::QueryParser::FLAG_SPELLING_CORRECTION;
    Xapian::Enquire enq(h);
    enq.set_query(qp.parse_query(text, flags));
    Xapian::MSet ms = enq.get_mset(0, 20);
    if (ms.empty()) {
      std::string corrected = qp.get_corrected_query_string();
      if (!corrected.empty()) {
        enq.set_query(qp.parse_query(corrected, flags));
        ms = enq.get_mset(0, 20);
      }
    }
    size_t bytes = 0;
    for (auto it = ms.begin(); it != ms.end(); ++it) {
      // Snippets from the first 16 KB: Xapian's snippet generator over whole pages of several
      // hundred kilobytes would dominate the reference's time.
      bytes += ms.snippet(it.get_document().get_data().substr(0, 16384), 200).size();
    }
    return bytes;
  }
};

// Ranks each judged query's page among the first ten hits; prints one line per query and the
// totals.
void judge(search::Index& idx, const std::string& path) {
  std::ifstream in(path);
  if (!in) {
    fmt::print(stderr, "cannot read {}\n", path);
    return;
  }
  std::string line;
  int count = 0, first = 0, outside = 0;
  double rr = 0;
  std::vector<double> took;
  fmt::print(
      "\n| judged query | expected | rank | first hits when not first |\n|---|---|---|---|\n");
  while (std::getline(in, line)) {
    size_t tab = line.find('\t');
    if (tab == std::string::npos) continue;
    std::string text = line.substr(0, tab), want = line.substr(tab + 1);
    auto s = Clock::now();
    auto r = idx.Search({.Text = text, .Limit = 10});
    took.push_back(ms(Clock::now() - s));
    int rank = 0;
    std::string ahead;
    if (r) {
      for (size_t i = 0; i < r->Hits.size(); ++i) {
        if (r->Hits[i].Key == want) {
          rank = static_cast<int>(i) + 1;
          break;
        }
        if (i < 3) ahead += (ahead.empty() ? "" : "<br>") + r->Hits[i].Key;
      }
    }
    ++count;
    if (rank == 1) ++first;
    if (rank == 0) ++outside;
    if (rank > 0) rr += 1.0 / rank;
    fmt::print("| `{}` | {} | {} | {} |\n", text, want, rank, rank == 1 ? "" : ahead);
  }
  if (count == 0) return;
  fmt::print(
      "\njudged: {} queries, MRR@10 {:.3f}, first {}, outside the top 10 {}, median {:.3f} ms\n",
      count, rr / count, first, outside, stats(took).median);
}

// Every field of the answers to `texts`, for comparing two builds.
void dump(search::Index& idx, const std::vector<std::string>& texts, const std::string& path) {
  std::FILE* out = std::fopen(path.c_str(), "w");
  if (out == nullptr) {
    fmt::print(stderr, "cannot write {}\n", path);
    return;
  }
  auto one = [&](const search::Query& q) {
    auto r = idx.Search(q);
    fmt::print(out, "== {} [{}] offset {}\n", q.Text, q.Product, q.Offset);
    if (!r) {
      fmt::print(out, "error {}\n", r.error().Message());
      return std::string();
    }
    fmt::print(out, "total {} fuzzy {} suggestion {}\n", r->Total, r->Fuzzy, r->Suggestion);
    for (const auto& f : r->Products) fmt::print(out, "product {} {}\n", f.Term, f.Count);
    for (const auto& f : r->Versions) fmt::print(out, "version {} {}\n", f.Term, f.Count);
    for (const auto& h : r->Hits) {
      fmt::print(out, "hit {} {:.9g} {}|{}|{}|{}|{}\n  title {}\n", h.Key, h.Score, h.Product,
                 h.Version, h.Book, h.Slug, h.Title, h.TitleHTML);
      for (const auto& s : h.Snippets) fmt::print(out, "  body {}\n", s);
      for (const auto& s : h.HeadingSnippets) fmt::print(out, "  headings {}\n", s);
    }
    return r->Products.empty() ? std::string() : r->Products[0].Term;
  };
  for (const std::string& t : texts) {
    std::string product = one({.Text = t});
    one({.Text = t, .Offset = 20});
    if (!product.empty()) one({.Text = t, .Product = product});
  }
  std::fclose(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    fmt::print(stderr, "usage: search_corpus <docs dir> <work dir> [repetitions]\n");
    return 2;
  }
  std::string docsDir = argv[1], work = argv[2];
  int reps = argc > 3 ? std::stoi(argv[3]) : 20;
  // SEARCH_REUSE=1 reuses the indexes a previous run left in the work directory.
  bool reuse = std::getenv("SEARCH_REUSE") != nullptr;
  // SEARCH_NO_REF=1 leaves the reference out (neither built nor measured); SEARCH_ONE_THREAD=1
  // measures with one thread only.
  bool noRef = std::getenv("SEARCH_NO_REF") != nullptr;
  bool oneThread = std::getenv("SEARCH_ONE_THREAD") != nullptr;
  std::unique_ptr<search::Index> idx;
  Reference ref{work + "/reference", nullptr};
  if (reuse) {
    idx = std::move(search::Index::Open(work + "/index").value());
    (void)idx->RebuildVocabulary();
    if (!noRef) ref.db = std::make_unique<Xapian::Database>(ref.dir);
  } else {
    std::filesystem::remove_all(work);
    std::filesystem::create_directories(work);

    auto t0 = Clock::now();
    std::vector<search::Doc> docs = bench::LoadDocs(docsDir);
    auto tLoad = Clock::now() - t0;
    uint64_t textBytes = 0;
    for (const auto& d : docs) textBytes += d.Title.size() + d.Headings.size() + d.Body.size();
    fmt::print("documents: {}, extracted text: {:.1f} MB, parse+extract: {:.2f} s\n", docs.size(),
               static_cast<double>(textBytes) / 1e6, ms(tLoad) / 1000);

    idx = std::move(search::Index::Open(work + "/index").value());
    t0 = Clock::now();
    search::Batch b = idx->NewBatch();
    for (size_t i = 0; i < docs.size(); ++i) {
      if (auto r = b.Index(docs[i]); !r) fmt::print(stderr, "index: {}\n", r.error().Message());
      if (b.Size() >= 500 || i + 1 == docs.size()) {
        if (auto r = b.Apply(); !r) fmt::print(stderr, "apply: {}\n", r.error().Message());
      }
    }
    auto tIndex = Clock::now() - t0;
    // As an index run ends: the files rewritten without the room the batches left unused.
    if (auto r = idx->Compact(); !r) fmt::print(stderr, "compact: {}\n", r.error().Message());
    t0 = Clock::now();
    if (auto r = idx->RebuildVocabulary(); !r) fmt::print(stderr, "{}\n", r.error().Message());
    auto tVocab = Clock::now() - t0;
    fmt::print(
        "index build: {:.2f} s (batches of 500), vocabulary: {:.0f} ms ({} words), "
        "index size: {:.1f} MB\n",
        ms(tIndex) / 1000, ms(tVocab), idx->vocabulary()->sorted().size(),
        static_cast<double>(bench::DirSize(work + "/index")) / 1e6);

    t0 = Clock::now();
    if (!noRef) {
      ref.build(docs);
      fmt::print("reference build: {:.2f} s, size {:.1f} MB\n", ms(Clock::now() - t0) / 1000,
                 static_cast<double>(bench::DirSize(ref.dir)) / 1e6);
    }
  }

  if (const char* path = std::getenv("SEARCH_DUMP")) {
    std::vector<std::string> texts;
    for (const Q& q : kQueries) texts.push_back(q.text);
    if (const char* judged = std::getenv("SEARCH_JUDGED")) {
      std::ifstream in(judged);
      std::string line;
      while (std::getline(in, line)) texts.push_back(line.substr(0, line.find('\t')));
    }
    dump(*idx, texts, path);
    return 0;
  }
  if (const char* judged = std::getenv("SEARCH_JUDGED")) {
    judge(*idx, judged);
    if (std::getenv("SEARCH_JUDGED_ONLY") != nullptr) return 0;
  }

  // What the queries find.
  fmt::print("\n| query | total | fuzzy | suggestion | first hits | expected first |\n");
  fmt::print("|---|---|---|---|---|---|\n");
  for (const Q& q : kQueries) {
    auto r = idx->Search({.Text = q.text, .Limit = 3});
    if (!r) {
      fmt::print("| {} | error {} |\n", q.text, r.error().Message());
      continue;
    }
    std::string first;
    for (const auto& h : r->Hits) first += (first.empty() ? "" : "<br>") + h.Key;
    std::string verdict = q.want.empty()                                   ? "-"
                          : (!r->Hits.empty() && r->Hits[0].Key == q.want) ? "yes"
                                                                           : "NO (" + q.want + ")";
    fmt::print("| `{}` | {} | {} | {} | {} | {} |\n", q.text, r->Total, r->Fuzzy ? "yes" : "no",
               r->Suggestion, first, verdict);
  }
  if (auto r = idx->Search({.Text = "subprocess", .Limit = 1}); r && !r->Hits.empty()) {
    fmt::print("\nsample fragments for `subprocess`:\n- title: {}\n- body: {}\n- headings: {}\n",
               r->Hits[0].TitleHTML, r->Hits[0].Snippets.empty() ? "" : r->Hits[0].Snippets[0],
               r->Hits[0].HeadingSnippets.empty() ? "" : r->Hits[0].HeadingSnippets[0]);
  }

  if (std::getenv("SEARCH_QUERIES_ONLY") != nullptr) return 0;
  // Latency.
  auto measure = [&](const std::function<void(const Q&)>& fn, const std::string& kind,
                     int threads) {
    std::vector<std::vector<double>> samples(threads), cpu(threads);
    std::vector<std::thread> ts;
    for (int t = 0; t < threads; ++t) {
      ts.emplace_back([&, t] {
        for (int rep = 0; rep < reps; ++rep) {
          for (const Q& q : kQueries) {
            if (!kind.empty() && q.kind != kind) continue;
            auto s = Clock::now();
            double c = cpuMs();
            fn(q);
            cpu[t].push_back(cpuMs() - c);
            samples[t].push_back(ms(Clock::now() - s));
          }
        }
      });
    }
    for (auto& th : ts) th.join();
    std::vector<double> all, allCpu;
    for (auto& s : samples) all.insert(all.end(), s.begin(), s.end());
    for (auto& s : cpu) allCpu.insert(allCpu.end(), s.begin(), s.end());
    return std::pair{stats(all), stats(allCpu)};
  };
  auto ours = [&](const Q& q) { (void)idx->Search({.Text = q.text}); };
  auto theirs = [&](const Q& q) {
    if (!noRef) (void)ref.search(q.text);
  };
  // Warm up both.
  measure(ours, "", 1);
  measure(theirs, "", 1);

  fmt::print(
      "\n| set | threads | Search median | p95 | p99 | reference median | p95 | p99 | "
      "ratio (median) |\n|---|---|---|---|---|---|---|---|---|\n");
  fmt::print(stderr, "measuring\n");
  for (int threads : {1, 4}) {
    if (threads > 1 && oneThread) break;
    for (const std::string kind : {"exact", "tolerant", ""}) {
      auto [a, ac] = measure(ours, kind, threads);
      auto [r, rc] = measure(theirs, kind, threads);
      fmt::print(
          "| {} | {} | {:.3f} | {:.3f} | {:.3f} | {:.3f} | {:.3f} | {:.3f} | {:.3f} | {:.3f} | "
          "{:.3f} | {:.3f} | {:.2f} | {:.2f} |\n",
          kind.empty() ? "all" : kind, threads, a.median, a.p95, a.p99, ac.median, ac.p95, r.median,
          r.p95, r.p99, rc.median, rc.p95, a.median / r.median, ac.median / rc.median);
      std::fflush(stdout);
    }
  }
  return 0;
}
