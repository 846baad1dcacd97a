// Versions over the shared corpus: a second version of the largest product made by copying it
// and editing a tenth of its pages, then
//   - the comparison of its largest page between the two versions (VersionService::Compare), cold
//     (a fresh service: read, parse, extract, align) and warm (the blocks cached: read, align);
//   - the changes list of two 500-page versions (VersionService::Changes), a tenth edited;
//   - search with the versions of a page grouped into one hit against the same searches
//     without grouping, over the corpus with the copied version indexed.
// Each figure is the median of the repetitions, in milliseconds.
//
//   versions_bench <corpus docs dir> <work dir> [repetitions]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/context.h"
#include "core/log.h"
#include "docs/library.h"
#include "search/index.h"
#include "services/db/db.h"
#include "services/indexer.h"
#include "services/search.h"
#include "services/versions.h"

using namespace tessary;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

[[noreturn]] void die(const std::string& what) {
  fmt::print(stderr, "versions_bench: {}\n", what);
  std::exit(1);
}

std::string readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Edits a page as a new release would: a changed word and an added paragraph.
void edit(const fs::path& p) {
  std::string text = readAll(p);
  if (size_t at = text.find(" the "); at != std::string::npos) text.replace(at, 5, " a ");
  const bool html = p.extension() == ".html";
  const std::string added = html ? "<p>This paragraph is new in this release.</p>"
                                 : "\n\nThis paragraph is new in this release.\n";
  if (size_t body = html ? text.rfind("</body>") : std::string::npos; body != std::string::npos) {
    text.insert(body, added);
  } else {
    text += added;
  }
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

bool isPage(const fs::path& p) {
  const std::string ext = p.extension().string();
  return ext == ".md" || ext == ".html" || ext == ".txt";
}

// The page files below `dir`, sorted.
std::vector<fs::path> pages(const fs::path& dir) {
  std::vector<fs::path> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (e.is_regular_file() && isPage(e.path())) out.push_back(fs::relative(e.path(), dir));
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::string slugOf(const fs::path& rel) {
  std::string s = rel.generic_string();
  return s.substr(0, s.size() - rel.extension().string().size());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) die("usage: versions_bench <corpus docs dir> <work dir> [repetitions]");
  const fs::path corpus = argv[1];
  const fs::path work = argv[2];
  const int reps = argc > 3 ? std::max(1, std::atoi(argv[3])) : 20;
  core::log::SetSink([](std::string_view) {});
  auto ctx = core::Context::Background();

  // The work tree: the corpus, and beside the largest product's version a copy of it with every
  // tenth page edited.
  fs::remove_all(work);
  const fs::path docsDir = work / "docs";
  fs::create_directories(docsDir);
  fs::copy(corpus, docsDir, fs::copy_options::recursive);
  fs::path biggest;
  size_t most = 0;
  for (const auto& product : fs::directory_iterator(docsDir)) {
    if (!product.is_directory()) continue;
    for (const auto& version : fs::directory_iterator(product.path())) {
      if (!version.is_directory()) continue;
      const size_t n = pages(version.path()).size();
      if (n > most) {
        most = n;
        biggest = version.path();
      }
    }
  }
  if (biggest.empty()) die("no versions in " + corpus.string());
  const std::string product = biggest.parent_path().filename().string();
  const std::string from = biggest.filename().string();
  const std::string to = from + ".1";
  const fs::path next = biggest.parent_path() / to;
  fs::copy(biggest, next, fs::copy_options::recursive);
  const std::vector<fs::path> all = pages(next);
  fs::path largest;
  uintmax_t largestSize = 0;
  for (size_t i = 0; i < all.size(); ++i) {
    const uintmax_t size = fs::file_size(next / all[i]);
    if (size > largestSize) {
      largestSize = size;
      largest = all[i];
    }
  }
  for (size_t i = 0; i < all.size(); i += 10) edit(next / all[i]);
  if ((std::find(all.begin(), all.end(), largest) - all.begin()) % 10 != 0) edit(next / largest);
  fmt::print("product {} {} -> {}: {} pages, a tenth edited; largest page {} ({} bytes)\n", product,
             from, to, all.size(), largest.generic_string(), largestSize);

  // Two versions of 500 pages: the first 500 of the largest version, a tenth edited.
  const std::vector<fs::path> source = pages(biggest);
  for (size_t i = 0; i < std::min<size_t>(500, source.size()); ++i) {
    for (const char* v : {"1.0", "2.0"}) {
      const fs::path dst = docsDir / "bench500" / v / source[i];
      fs::create_directories(dst.parent_path());
      fs::copy_file(biggest / source[i], dst);
      if (std::string(v) == "2.0" && i % 10 == 0) edit(dst);
    }
  }

  auto lib = docs::Library::Open(docsDir.string());
  if (!lib) die(lib.error().Message());
  auto db = services::db::Open(ctx, (work / "data").string());
  if (!db) die(db.error().Message());
  auto index = search::Index::Open((work / "data" / "index").string());
  if (!index) die(index.error().Message());
  auto indexer = services::NewIndexer(ctx, **db, *lib, **index);
  if (!indexer) die(indexer.error().Message());

  // The comparison of the largest page.
  const std::string slug = slugOf(largest);
  std::vector<double> cold, warm;
  int64_t changed = 0;
  bool bounded = false;
  size_t rows = 0;
  services::VersionService shared(*lib, **indexer);
  for (int i = 0; i < reps; ++i) {
    services::VersionService fresh(*lib, **indexer);
    auto t0 = Clock::now();
    auto c = fresh.Compare(product, from, to, slug);
    cold.push_back(ms(Clock::now() - t0));
    if (!c) die(c.error().Message());
    changed = c->Diff.Changed();
    bounded = c->Diff.Bounded;
    rows = c->Diff.Rows.size();
    t0 = Clock::now();
    auto w = shared.Compare(product, from, to, slug);
    warm.push_back(ms(Clock::now() - t0));
    if (!w) die(w.error().Message());
  }
  fmt::print(
      "compare_largest_page rows={} changed_blocks={} bounded={} cold_median_ms={:.2f} "
      "warm_median_ms={:.2f}\n",
      rows, changed, bounded, median(cold), median(warm));

  // The changes of two 500-page versions.
  std::vector<double> changesCold, changesWarm;
  size_t changedPages = 0;
  for (int i = 0; i < reps; ++i) {
    services::VersionService fresh(*lib, **indexer);
    auto t0 = Clock::now();
    auto c = fresh.Changes("bench500", "1.0", "2.0");
    changesCold.push_back(ms(Clock::now() - t0));
    if (!c) die(c.error().Message());
    changedPages = c->Changed.size();
    t0 = Clock::now();
    auto w = shared.Changes("bench500", "1.0", "2.0");
    changesWarm.push_back(ms(Clock::now() - t0));
    if (!w) die(w.error().Message());
  }
  fmt::print("changes_500_pages changed={} cold_median_ms={:.2f} warm_median_ms={:.2f}\n",
             changedPages, median(changesCold), median(changesWarm));

  // Search with and without grouping, over everything indexed.
  auto run = (*indexer)->Run(ctx, services::RunMode::kFull, services::RunTrigger::kAdmin, "");
  if (!run || !run->Outcome) die("index run failed");
  const std::vector<std::string> queries = {
      "pg_dump",     "os.path.join", "subprocess",           "vacuum",     "\"create index\"",
      "npm install", "middleware",   "dockerfile reference", "json.loads", "configuration",
      "install",     "replication",  "authentication",       "instal",     "performance tuning"};
  obs::Nop nop;
  const auto rank = services::RankVersions((*indexer)->Catalog());
  if (const char* path = std::getenv("VERSIONS_DUMP")) {
    // The answers, grouped and not, for comparing two builds that must answer alike.
    std::FILE* out = std::fopen(path, "w");
    if (out == nullptr) die(fmt::format("cannot write {}", path));
    for (const std::string& q : queries) {
      for (bool group : {false, true}) {
        for (int64_t offset : {0, 20}) {
          auto r = services::Search(
              **index, nop, "bench",
              {.Text = q, .Limit = 20, .Offset = offset, .Rank = group ? rank : nullptr});
          if (!r) die("search failed");
          fmt::print(out, "== {} grouped {} offset {}: total {} pages {}\n", q, group, offset,
                     r->Total, r->Pages);
          for (const auto& f : r->Products) fmt::print(out, "product {} {}\n", f.Term, f.Count);
          for (const auto& f : r->Versions) fmt::print(out, "version {} {}\n", f.Term, f.Count);
          for (const auto& h : r->Hits) {
            fmt::print(out, "hit {} {:.9g} also {}\n", h.Key, h.Score,
                       fmt::join(h.OtherVersions, ","));
          }
        }
      }
    }
    std::fclose(out);
  }
  std::vector<double> plain, grouped;
  for (int i = 0; i < reps; ++i) {
    for (const std::string& q : queries) {
      auto t0 = Clock::now();
      auto a = services::Search(**index, nop, "bench", {.Text = q, .Limit = 20});
      plain.push_back(ms(Clock::now() - t0));
      t0 = Clock::now();
      auto b = services::Search(**index, nop, "bench", {.Text = q, .Limit = 20, .Rank = rank});
      grouped.push_back(ms(Clock::now() - t0));
      if (!a || !b) die("search failed");
    }
  }
  fmt::print("search plain_median_ms={:.2f} grouped_median_ms={:.2f} ratio={:.3f}\n", median(plain),
             median(grouped), median(grouped) / std::max(median(plain), 1e-9));
  (void)(*index)->Close();
  return 0;
}
