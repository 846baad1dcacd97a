/*
 * Compares two versions of a product's documentation, one page at a time or all pages at once.
 * Both paths first check the two versions against the indexer's catalog, then read pages from the
 * library on every call. Differing pages are turned into text blocks through blocksOf, which keeps
 * a mutex-guarded least-recently-used cache keyed by the entry key and checked against the file's
 * size and modification time. Changes lists slugs by walking both versions and sorts each slug as
 * added, removed, unchanged or a candidate. It then spreads the candidates' parsing over up to
 * four threads, which share only that cache.
 */
#include "services/versions.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "docs/catalog.h"
#include "docs/document.h"
#include "services/indexer.h"

namespace tessary::services {

VersionService::VersionService(const docs::Library& lib, const Indexer& indexer)
    : lib_(lib), indexer_(indexer) {}

bool VersionService::Exists(std::string_view product, std::string_view version,
                            std::string_view slug) const {
  // Asks the library only whether it serves the slug; no page is read.
  return lib_.Served(product, version, slug).has_value();
}

Result<void> VersionService::knownVersions(std::string_view product, std::string_view from,
                                           std::string_view to) const {
  // The catalog is a snapshot and may be null before the first index, which counts as not found
  // like an unknown version.
  const auto catalog = indexer_.Catalog();
  if (!catalog || catalog->FindVersion(product, from) == nullptr ||
      catalog->FindVersion(product, to) == nullptr) {
    return Fail(ErrNotFound);
  }
  return {};
}

Result<std::optional<docs::RawDocument>> VersionService::read(std::string_view product,
                                                              std::string_view version,
                                                              std::string_view slug) const {
  auto raw = lib_.Read(product, version, slug);
  if (!raw) {
    // A page missing from a version is a normal outcome here, so it becomes an empty optional;
    // every other library error passes up as it is.
    if (raw.error().Is(docs::ErrDocNotFound)) return std::optional<docs::RawDocument>{};
    return Fail(raw.error());
  }
  return std::optional<docs::RawDocument>(std::move(*raw));
}

Result<std::shared_ptr<const VersionService::Blocks>> VersionService::blocksOf(
    const docs::RawDocument& raw) {
  // The key is the same for a page whether it is looked up or stored, so a re-read file meets its
  // own cache slot.
  const std::string key = raw.Entry.Key();
  {
    std::lock_guard lk(mu_);
    if (auto it = items_.find(key); it != items_.end()) {
      // A hit counts only while the file keeps the size and modification time it was parsed with;
      // otherwise the stale entry is dropped and the page is parsed again.
      if (it->second->size == raw.Entry.Size && it->second->modTime == raw.Entry.ModTime) {
        // Moving the entry to the front keeps `order_` in recency order, so eviction takes the
        // least recently used entry from the back.
        order_.splice(order_.begin(), order_, it->second);
        return std::shared_ptr<const Blocks>(it->second->blocks);
      }
      order_.erase(it->second);
      items_.erase(it);
    }
  }
  // Parsing runs with the mutex released, so several threads can parse different pages at once;
  // the cost is that two threads may parse the same page.
  auto blocks = std::make_shared<Blocks>();
  try {
    docs::ParsedPage page = docs::ParseAndExtract(raw.Entry, raw.Data);
    blocks->Title = std::move(page.Doc.Title);
    blocks->Items = docs::TextBlocks(page.Text.Text, raw.Entry.Format);
  } catch (const std::exception& e) {
    // A page the parser cannot handle fails its comparison, never the process.
    return Fail(core::Errorf("parse {}: {}", key, e.what()));
  }
  // Another thread may have stored this key while the lock was released, so its entry is replaced
  // rather than duplicated in `items_`.
  std::lock_guard lk(mu_);
  if (auto it = items_.find(key); it != items_.end()) {
    order_.erase(it->second);
    items_.erase(it);
  }
  order_.push_front({key, raw.Entry.Size, raw.Entry.ModTime, blocks});
  items_[key] = order_.begin();
  // Keeps at most kCapacity entries; each eviction erases the map entry before it pops the list
  // node the map points at.
  while (order_.size() > kCapacity) {
    items_.erase(order_.back().key);
    order_.pop_back();
  }
  return std::shared_ptr<const Blocks>(std::move(blocks));
}

Result<PageComparison> VersionService::Compare(std::string_view product, std::string_view from,
                                               std::string_view to, std::string_view slug) {
  // An unknown product or version fails before any file is read.
  if (auto st = knownVersions(product, from, to); !st) return Fail(st.error());
  auto a = read(product, from, slug);
  if (!a) return Fail(a.error());
  auto b = read(product, to, slug);
  if (!b) return Fail(b.error());
  // A slug found in neither version is not found; one found in only one version is compared
  // against an empty list of blocks.
  if (!*a && !*b) return Fail(ErrNotFound);

  PageComparison out;
  out.Product = std::string(product);
  out.From = std::string(from);
  out.To = std::string(to);
  out.Slug = std::string(slug);
  out.InFrom = a->has_value();
  out.InTo = b->has_value();
  // A static empty list lets the diff take a reference on either side without allocating.
  static const std::vector<std::string> kNone;
  std::shared_ptr<const Blocks> ba, bb;
  if (out.InFrom) {
    auto got = blocksOf(**a);
    if (!got) return Fail(got.error());
    ba = std::move(*got);
  }
  if (out.InTo) {
    auto got = blocksOf(**b);
    if (!got) return Fail(got.error());
    bb = std::move(*got);
  }
  // Prefers the title in To; ba is set whenever bb is not, because the case of neither was
  // rejected above.
  out.Title = bb ? bb->Title : ba->Title;
  // With one side missing, every block comes out as added or removed.
  out.Diff = docs::DiffBlocks(ba ? ba->Items : kNone, bb ? bb->Items : kNone);
  return out;
}

Result<VersionChanges> VersionService::Changes(std::string_view product, std::string_view from,
                                               std::string_view to) {
  if (auto st = knownVersions(product, from, to); !st) return Fail(st.error());
  // The catalog is the same one knownVersions has just checked; the titles below read from it.
  const auto catalog = indexer_.Catalog();

  // The slugs of each version (a file beside another of the same slug is one page).
  auto slugsOf = [&](std::string_view version) -> Result<std::set<std::string>> {
    // A set gives each slug once, even where several files share it, and keeps slugs sorted, so
    // Added, Removed and Changed come out in slug order.
    std::set<std::string> slugs;
    auto walked = lib_.WalkVersion(product, version, [&](const docs::Entry& e) -> Result<void> {
      slugs.insert(e.Slug);
      return {};
    });
    if (!walked) return Fail(Wrap(walked.error(), fmt::format("list {}/{}", product, version)));
    return slugs;
  };
  auto inFrom = slugsOf(from);
  if (!inFrom) return Fail(inFrom.error());
  auto inTo = slugsOf(to);
  if (!inTo) return Fail(inTo.error());

  // Titles from the tables of contents: listing a page needs no parsing of it.
  auto titles = [&](std::string_view version) {
    std::map<std::string, std::string, std::less<>> out;
    // A version missing from the catalog gives an empty map, and titles then fall back to the
    // slug.
    if (const docs::Version* v = catalog->FindVersion(product, version)) {
      for (const docs::Book& b : v->Books) {
        // try_emplace keeps the first title met when a slug appears in several books or entries.
        for (const docs::TOCItem& item : b.Items) out.try_emplace(item.Slug, item.Title);
      }
    }
    return out;
  };
  const auto fromTitles = titles(from), toTitles = titles(to);
  // Looks in the preferred version's table first, then in the other version's, then uses the slug
  // itself: a page listed only in 1.0's table keeps that title even when it is reported from 2.0.
  auto titleOf = [&](const auto& first, const std::string& slug) {
    if (auto it = first.find(slug); it != first.end()) return it->second;
    // Comparing addresses tells which of the two maps was passed, so the other map is the
    // fallback.
    const auto& other = &first == &toTitles ? fromTitles : toTitles;
    if (auto it = other.find(slug); it != other.end()) return it->second;
    return slug;
  };

  struct candidate {
    std::string slug;
    docs::RawDocument older, newer;  // the page in From and in To
    int64_t changed = 0;
  };
  std::vector<candidate> candidates;
  VersionChanges out;
  out.Product = std::string(product);
  out.From = std::string(from);
  out.To = std::string(to);
  // Every slug of From that To lacks is removed; its count of changed blocks stays 0.
  for (const std::string& slug : *inFrom) {
    if (!inTo->contains(slug)) out.Removed.push_back({slug, titleOf(fromTitles, slug), 0});
  }
  for (const std::string& slug : *inTo) {
    if (!inFrom->contains(slug)) {
      out.Added.push_back({slug, titleOf(toTitles, slug), 0});
      continue;
    }
    // Reading is sequential and happens before any thread starts, so the worker threads only parse
    // and diff.
    auto a = read(product, from, slug);
    if (!a) return Fail(Wrap(a.error(), fmt::format("read {}/{}/{}", product, from, slug)));
    auto b = read(product, to, slug);
    if (!b) return Fail(Wrap(b.error(), fmt::format("read {}/{}/{}", product, to, slug)));
    // A page deleted between the listing and the read is left out of every list and count.
    if (!*a || !*b) continue;  // gone since the listing
    // Identical bytes need no parsing; only pages whose bytes differ become candidates.
    if ((*a)->Data == (*b)->Data) {
      ++out.Unchanged;
      continue;
    }
    // The documents are moved into the candidate, so the workers own their data and need no reads.
    candidates.push_back({slug, std::move(**a), std::move(**b)});
  }

  // Pages whose bytes differ are compared by their text. Parsing them dominates the work, so it
  // is shared by a few threads.
  std::atomic<size_t> next{0};
  std::mutex failMu;
  std::optional<Error> failed;
  auto work = [&] {
    // Each thread claims the next index atomically, so every candidate is handled by exactly one
    // thread.
    for (size_t i; (i = next.fetch_add(1)) < candidates.size();) {
      candidate& c = candidates[i];
      auto ba = blocksOf(c.older);
      // When the first parse fails, its failed result is reused instead of parsing the second
      // page, and the check below reports that first error.
      auto bb = ba ? blocksOf(c.newer) : ba;
      if (!ba || !bb) {
        std::lock_guard lk(failMu);
        // Only the first error is kept; the other workers go on to the end of the list, and
        // Changes returns that error after the join.
        if (!failed) failed = !ba ? ba.error() : bb.error();
        continue;
      }
      c.changed = docs::DiffBlocks((*ba)->Items, (*bb)->Items).Changed();
    }
  };
  {
    // Worked example: 10 candidates on 8 cores give min(10, clamp(8, 1, 4)) = 4 workers, three
    // threads plus the calling thread; 0 candidates give none, and work() returns at once.
    const size_t workers = std::min<size_t>(
        candidates.size(), std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 4));
    std::vector<std::jthread> threads;
    for (size_t t = 1; t < workers; ++t) threads.emplace_back(work);
    // The calling thread works as well; the jthreads join when the block ends, before `failed` is
    // read.
    work();
  }  // joins
  if (failed) return Fail(*failed);
  for (const candidate& c : candidates) {
    // Bytes differed but the blocks are equal, as when only front matter or white space changed,
    // so the page counts as unchanged.
    if (c.changed == 0) {
      ++out.Unchanged;
    } else {
      out.Changed.push_back({c.slug, titleOf(toTitles, c.slug), c.changed});
    }
  }
  return out;
}

}  // namespace tessary::services
