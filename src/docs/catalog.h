// The catalog: products, their versions, and for each version its books (ordered outlines of
// pages read from the toc files "toc.json" and "toc-<id>.json" in the version directory).
//
// A Catalog is built by Library::LoadCatalog and never changed afterwards; it is shared as
// std::shared_ptr<const Catalog> and replaced as a whole, so any number of threads may read one.
// Lookups of unknown products, versions, books or pages answer empty values, never errors.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/error.h"
#include "docs/library.h"

namespace tessary::docs {

// One row of a toc file ([slug, title, depth]).
struct TOCItem {
  std::string Slug;
  std::string Title;
  int64_t Depth = 0;  // nesting level; larger is deeper

  bool operator==(const TOCItem&) const = default;
};

// A book.
struct Book {
  std::string ID;     // "main" for toc.json, "api" for toc-api.json
  std::string Title;  // the first item's title, or the id when there are no items
  std::vector<TOCItem> Items;

  // The slug of the first item, or "" for an empty book.
  std::string FirstSlug() const;
};

// What a version's status file ("version.json", versions.h) says about it.
enum class VersionStatus {
  kNone,        // no status file (or one that could not be read): a release
  kPreRelease,  // not released yet
  kEndOfLife,   // released, and no longer maintained
};

struct Version {
  std::string Name;
  std::vector<Book> Books;  // by id, byte-wise
  VersionStatus Status = VersionStatus::kNone;
  std::string Label;  // the status file's label ("Beta 2"); may be empty
  // Why the status file could not be used ("parse atlas/2.0/version.json: ..."); "" when it was
  // read or there is none. Such a version counts as a release; the index run reports the file.
  std::string StatusError;
};

struct Product {
  std::string Name;
  std::vector<Version> Versions;  // by name, byte-wise
};

// The navigation around one page of a book.
struct Nav {
  docs::Book Book;                 // the whole book
  std::vector<TOCItem> Ancestors;  // outermost first
  std::vector<TOCItem> Siblings;   // same parent and depth, the page included; at most 100
  std::vector<TOCItem> Children;   // direct children
  int64_t HiddenBefore = 0;        // siblings left out before the window
  int64_t HiddenAfter = 0;         // siblings left out after the window
};

class Catalog {
 public:
  // A catalog of `products` (sorted by name, versions and books sorted as above).
  explicit Catalog(std::vector<Product> products);

  const std::vector<Product>& Products() const { return products_; }

  // The book, or nullptr. The pointer lives as long as this catalog.
  const docs::Book* Book(std::string_view product, std::string_view version,
                         std::string_view book) const;
  // The id of the first book (in id order) of the version that lists the page, or "".
  std::string BookOf(std::string_view product, std::string_view version,
                     std::string_view slug) const;
  bool HasVersion(std::string_view product, std::string_view version) const;
  // The product or the version, or nullptr. The pointers live as long as this catalog.
  const docs::Product* FindProduct(std::string_view product) const;
  const docs::Version* FindVersion(std::string_view product, std::string_view version) const;
  // The product's versions, newest first by the version order (CompareVersions, versions.h);
  // empty for an unknown product.
  std::vector<const docs::Version*> NewestFirst(std::string_view product) const;
  // The product's newest release: the newest version that is not a pre-release, or the newest
  // pre-release when all are; nullptr for an unknown product. "latest" addresses go to it.
  const docs::Version* Newest(std::string_view product) const;
  // The slugs of the previous and the next item of the book around the page; "" when absent.
  std::pair<std::string, std::string> Neighbors(std::string_view product, std::string_view version,
                                                std::string_view book, std::string_view slug) const;
  // The navigation around the page in the book, or nullopt when the book does not list it.
  std::optional<docs::Nav> Nav(std::string_view product, std::string_view version,
                               std::string_view book, std::string_view slug) const;

 private:
  const docs::Book* findBook(std::string_view product, std::string_view version,
                             std::string_view book) const;
  // The index of the page among the book's items (its last occurrence), or -1.
  int64_t position(std::string_view product, std::string_view version, std::string_view book,
                   std::string_view slug) const;

  std::vector<Product> products_;
  std::unordered_map<std::string, std::string> bookOf_;  // product/version/slug -> book id
  std::unordered_map<std::string, int64_t> position_;    // product/version/book/slug -> index
};

// Decodes a toc file: a JSON array of rows [slug, title, depth] (null counts as no rows).
// Errors, where <i> is the row's 0-based position and <n> its number of fields: the JSON
// library's own message for malformed JSON, "row <i> has <n> fields, want 3", "row <i> slug: ...",
// "row <i> title: ...", "row <i> depth: ..." (an integer is required).
Result<std::vector<TOCItem>> parseTOC(std::string_view data);

}  // namespace tessary::docs
