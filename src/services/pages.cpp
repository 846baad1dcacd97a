/*
 * Serves pages by reading the document from the library on every call and reusing a cached parse
 * and render only while the entry's key, modification time and size still match. Get and Render
 * both consult lookup, but only Get stores a freshly rendered page. store keeps an LRU list,
 * order_, with items_ mapping each key to its list node, both guarded by mu_. Reading and
 * rendering run outside that lock, so two calls for the same uncached page may both render it; the
 * later store then replaces the earlier entry.
 */
#include "services/pages.h"

#include <utility>

#include "services/indexer.h"

namespace tessary::services {

PageService::PageService(const docs::Library& lib, const Indexer& indexer)
    : lib_(lib), indexer_(indexer) {}

Result<Page> PageService::Get(std::string_view product, std::string_view version,
                              std::string_view slug) {
  auto raw = lib_.Read(product, version, slug);
  if (!raw) {
    // Only the library's not-found error is translated; every other read error passes through
    // unchanged.
    if (raw.error().Is(docs::ErrDocNotFound)) return Fail(ErrNotFound);
    return Fail(raw.error());
  }

  cachedPage page;
  // lookup copies the entry's shared pointers, so the page stays usable after the lock is released
  // even if it is evicted meanwhile.
  if (!lookup(raw->Entry, page)) {
    docs::RenderedPage rendered = docs::ParseAndRender(raw->Entry, raw->Data);
    if (!rendered.HTML) return Fail(rendered.HTML.error());
    page.key = raw->Entry.Key();
    page.modTime = raw->Entry.ModTime;
    page.size = raw->Entry.Size;
    page.html = std::make_shared<const std::string>(std::move(*rendered.HTML));
    page.doc = std::make_shared<docs::Document>(std::move(rendered.Doc));
    store(page);
  }

  Page p;
  p.Product = std::string(product);
  p.Version = std::string(version);
  p.Slug = std::string(slug);
  p.Title = page.doc->Title;
  p.Source = page.doc->Source;
  p.Fetched = page.doc->Fetched;
  p.Format = raw->Entry.Format;
  p.HTML = *page.html;
  p.Raw = page.doc->Body;
  // Without a catalog, Book, Prev and Next stay empty.
  if (auto catalog = indexer_.Catalog()) {
    p.Book = catalog->BookOf(product, version, slug);
    if (!p.Book.empty()) {
      std::tie(p.Prev, p.Next) = catalog->Neighbors(product, version, p.Book, slug);
    }
  }
  return p;
}

Result<PageService::Rendered> PageService::Render(std::string_view product,
                                                  std::string_view version, std::string_view slug) {
  auto raw = lib_.Read(product, version, slug);
  if (!raw) {
    if (raw.error().Is(docs::ErrDocNotFound)) return Fail(ErrNotFound);
    return Fail(raw.error());
  }
  cachedPage page;
  if (lookup(raw->Entry, page)) {
    // The cached HTML pointer is shared with the caller, not copied.
    return Rendered{.Title = page.doc->Title, .Format = raw->Entry.Format, .HTML = page.html};
  }
  // A miss is rendered but never passed to store, so the cache order is left as it was.
  docs::RenderedPage rendered = docs::ParseAndRender(raw->Entry, raw->Data);
  if (!rendered.HTML) return Fail(rendered.HTML.error());
  return Rendered{.Title = std::move(rendered.Doc.Title),
                  .Format = raw->Entry.Format,
                  .HTML = std::make_shared<const std::string>(std::move(*rendered.HTML))};
}

bool PageService::lookup(const docs::Entry& entry, cachedPage& out) {
  std::lock_guard lk(mu_);
  auto it = items_.find(entry.Key());
  if (it == items_.end()) {
    ++misses_;
    return false;
  }
  auto el = it->second;
  // A stale entry, one whose modification time or size differs, is dropped here and counted as a
  // miss so that Get re-renders and stores it again.
  if (el->modTime == entry.ModTime && el->size == entry.Size) {
    // splice moves the node to the front without invalidating the iterator held in items_.
    order_.splice(order_.begin(), order_, el);
    out = *el;
    ++hits_;
    return true;
  }
  order_.erase(el);
  items_.erase(it);
  ++misses_;
  return false;
}

void PageService::store(cachedPage page) {
  std::lock_guard lk(mu_);
  // A key already present is replaced, which happens when two calls rendered the same page at
  // once.
  if (auto it = items_.find(page.key); it != items_.end()) {
    order_.erase(it->second);
    items_.erase(it);
  }
  std::string key = page.key;
  order_.push_front(std::move(page));
  items_[std::move(key)] = order_.begin();
  // The back is the least recently used entry; its key is read for the map erase before the node
  // is popped.
  while (order_.size() > kCapacity) {
    items_.erase(order_.back().key);
    order_.pop_back();
  }
}

PageService::CacheStats PageService::Stats() const {
  std::lock_guard lk(mu_);
  return {hits_, misses_, order_.size()};
}

}  // namespace tessary::services
