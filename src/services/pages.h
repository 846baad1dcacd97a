// PageService turns product, version and slug into a Page ready for display: the rendered and
// sanitised HTML, the raw source, the document's metadata, its book and its neighbours in it.
//
// The file is read on every request, so every answer is current; parsing and rendering are
// cached for the 256 most recently used documents, each entry valid only while the file has the
// size and modification time it was rendered from. Book and neighbours come from the indexer's
// current catalog.
//
// Safe for concurrent use: the cache has its own mutex, and reading, parsing and rendering run
// outside it, so different pages render in parallel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/error.h"
#include "docs/document.h"
#include "docs/library.h"
#include "services/errors.h"

namespace tessary::services {

class Indexer;

struct Page {
  std::string Product;  // as requested
  std::string Version;
  std::string Slug;
  std::string Title;
  std::string Source;
  std::string Fetched;
  std::string Format;  // "markdown", "html" or "text"
  std::string Book;    // the book listing the page, "" for none
  std::string Prev;    // slugs of the neighbours in that book, "" at the ends or without a book
  std::string Next;
  std::string HTML;  // rendered and sanitised
  std::string Raw;   // the document's body
};

class PageService {
 public:
  // The number of rendered documents kept.
  static constexpr size_t kCapacity = 256;

  // `lib` and `indexer` must outlive the service.
  PageService(const docs::Library& lib, const Indexer& indexer);

  // The page, or ErrNotFound when the library has no such document; the library's and the
  // renderer's other errors unchanged.
  Result<Page> Get(std::string_view product, std::string_view version, std::string_view slug);

  // The title and rendered HTML of a page, from the cache when it holds the page, otherwise
  // rendered without being stored (a view of many pages, such as a whole book, must not push
  // the pages being read out of the cache). Errors as Get.
  struct Rendered {
    std::string Title;
    std::string Format;
    std::shared_ptr<const std::string> HTML;
  };
  Result<Rendered> Render(std::string_view product, std::string_view version,
                          std::string_view slug);

  // Counters of the cache, for tests and diagnostics.
  struct CacheStats {
    uint64_t Hits = 0;
    uint64_t Misses = 0;
    size_t Entries = 0;
  };
  CacheStats Stats() const;

  // The library the pages are read from.
  const docs::Library& Lib() const { return lib_; }

 private:
  struct cachedPage {
    std::string key;
    core::Time modTime;
    int64_t size = 0;
    std::shared_ptr<const docs::Document> doc;
    std::shared_ptr<const std::string> html;
  };

  bool lookup(const docs::Entry& entry, cachedPage& out);
  void store(cachedPage page);

  const docs::Library& lib_;
  const Indexer& indexer_;
  mutable std::mutex mu_;
  std::list<cachedPage> order_;  // most recently used first
  std::unordered_map<std::string, std::list<cachedPage>::iterator> items_;
  uint64_t hits_ = 0;
  uint64_t misses_ = 0;
};

}  // namespace tessary::services
