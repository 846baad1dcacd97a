/*
 * Turns a docs tree on disk into search documents for the benchmarks, and measures the tree's size
 * on disk. LoadDocs opens the library and collects every entry through Walk. Then it reads, parses
 * and extracts each page, and takes the book from the catalog when the catalog loads. DirSize adds
 * up the sizes of the regular files below a directory.
 */
#include "corpus_load.h"

#include <fmt/format.h>
#include <filesystem>

#include "docs/catalog.h"
#include "docs/document.h"
#include "docs/library.h"

namespace tessary::bench {

std::vector<search::Doc> LoadDocs(const std::string& dir) {
  std::vector<search::Doc> out;
  auto lib = docs::Library::Open(dir);
  if (!lib) {
    fmt::print(stderr, "{}\n", lib.error().Message());
    return out;
  }
  auto catalog = lib->LoadCatalog();
  std::vector<docs::Entry> entries;
  auto walked = lib->Walk([&](const docs::Entry& e) -> Result<void> {
    entries.push_back(e);
    return {};
  });
  // A walk error is only printed; entries collected before it are still loaded.
  if (!walked) fmt::print(stderr, "walk: {}\n", walked.error().Message());
  for (const docs::Entry& e : entries) {
    auto raw = lib->Read(e.Product, e.Version, e.Slug);
    // Pages that cannot be read are skipped without a message.
    if (!raw) continue;
    docs::Document d = docs::Parse(raw->Entry, raw->Data);
    docs::Document::Extracted x = d.Extract();
    search::Doc doc;
    doc.Key = d.Key();
    doc.Product = d.Product;
    doc.Version = d.Version;
    doc.Slug = d.Slug;
    // When the catalog did not load, Book keeps its default value.
    if (catalog) doc.Book = (*catalog)->BookOf(d.Product, d.Version, d.Slug);
    doc.Title = d.Title;
    doc.Headings = std::move(x.Headings);
    doc.Body = std::move(x.Text);
    out.push_back(std::move(doc));
  }
  return out;
}

uint64_t DirSize(const std::string& dir) {
  uint64_t total = 0;
  std::error_code ec;
  // Errors end the walk instead of throwing, and the total so far is returned; a missing directory
  // gives 0.
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (it->is_regular_file(ec)) total += it->file_size(ec);
  }
  return total;
}

}  // namespace tessary::bench
