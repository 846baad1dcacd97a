// VersionService: what changed between two versions of a product, page by page and as a whole.
//
//   auto cmp = versions.Compare("atlas", "1.0", "2.0", "guide/install");   // one page
//   auto all = versions.Changes("atlas", "1.0", "2.0");                    // every page
//
// Pages are compared by their text blocks (docs/diff.h), read from the docs tree on every call, so
// every answer is current; the blocks of the 256 most recently compared documents are kept, each
// valid while its file keeps the size and modification time it was read with. Pages are changed
// by content: two files with equal bytes, or whose blocks differ only in white space or front
// matter, are unchanged.
//
// Safe for concurrent use: the cache has its own mutex; reading and comparing run outside it.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/error.h"
#include "docs/diff.h"
#include "docs/library.h"
#include "services/errors.h"

namespace tessary::services {

class Indexer;

// One page in two versions.
struct PageComparison {
  std::string Product;
  std::string From;  // the version compared from
  std::string To;    // the version compared to
  std::string Slug;
  std::string Title;  // the page's title in To, else in From
  bool InFrom = false;
  bool InTo = false;
  docs::BlockDiff Diff;  // a page in one version only is wholly added or removed
};

struct PageChange {
  std::string Slug;
  std::string Title;          // the table of contents' title, else the slug
  int64_t ChangedBlocks = 0;  // changed pages: the blocks added, removed or changed
};

// Every page of two versions.
struct VersionChanges {
  std::string Product;
  std::string From;
  std::string To;
  std::vector<PageChange> Added;    // in To only, by slug
  std::vector<PageChange> Removed;  // in From only
  std::vector<PageChange> Changed;  // in both, with other content
  int64_t Unchanged = 0;            // in both, with the same content
};

class VersionService {
 public:
  // The number of documents whose blocks are kept.
  static constexpr size_t kCapacity = 256;

  // `lib` and `indexer` must outlive the service.
  VersionService(const docs::Library& lib, const Indexer& indexer);

  // The page in both versions. ErrNotFound for an unknown product or version, or a page in
  // neither version; the library's other errors unchanged.
  Result<PageComparison> Compare(std::string_view product, std::string_view from,
                                 std::string_view to, std::string_view slug);

  // Every page of both versions. ErrNotFound for an unknown product or version; errors of
  // listing or reading the versions: "list <product>/<version>: ...", "read <key>: ...".
  Result<VersionChanges> Changes(std::string_view product, std::string_view from,
                                 std::string_view to);

  // Whether the version has the page.
  bool Exists(std::string_view product, std::string_view version, std::string_view slug) const;

 private:
  struct Blocks {
    std::string Title;
    std::vector<std::string> Items;
  };
  struct cached {
    std::string key;
    int64_t size = 0;
    core::Time modTime{};
    std::shared_ptr<const Blocks> blocks;
  };

  // The blocks of a document as read (from the cache when its file is unchanged).
  // Errors: "parse <key>: ..." for a page the parser cannot handle.
  Result<std::shared_ptr<const Blocks>> blocksOf(const docs::RawDocument& raw);
  // The document, or nullopt when the version has none; other errors as they are.
  Result<std::optional<docs::RawDocument>> read(std::string_view product, std::string_view version,
                                                std::string_view slug) const;
  Result<void> knownVersions(std::string_view product, std::string_view from,
                             std::string_view to) const;

  const docs::Library& lib_;
  const Indexer& indexer_;
  std::mutex mu_;
  std::list<cached> order_;  // most recently used first
  std::unordered_map<std::string, std::list<cached>::iterator> items_;
};

}  // namespace tessary::services
