/*
 * Loads the catalog from the library and answers lookups on it. Library::LoadCatalog walks the
 * product and version listing; loadVersion reads each version directory, taking its status from
 * the status file and one book from each toc file, which parseTOC decodes into rows. The Catalog
 * constructor then builds two hash indexes over every TOCItem, keyed by slash-joined names: which
 * book lists a slug, and where a slug sits in its book. Lookups combine these indexes with the
 * name-sorted products_ vector, and Nav derives ancestors, siblings and children purely from the
 * items' depths.
 */
#include "docs/catalog.h"

#include <algorithm>
#include <limits>

#include <nlohmann/json.hpp>

#include "core/strings.h"
#include "core/unicode.h"
#include "docs/versions.h"

namespace tessary::docs {
namespace {

using json = nlohmann::json;

// Joins the parts with "/", so ("atlas", "2.0", "intro") becomes "atlas/2.0/intro"; the reserve
// counts the two separators.
std::string key3(std::string_view a, std::string_view b, std::string_view c) {
  std::string k;
  k.reserve(a.size() + b.size() + c.size() + 2);
  k.append(a).append("/").append(b).append("/").append(c);
  return k;
}

std::string key4(std::string_view a, std::string_view b, std::string_view c, std::string_view d) {
  std::string k = key3(a, b, c);
  k.append("/").append(d);
  return k;
}

// The JSON type name of a value, as decoding errors name it.
std::string_view kindOf(const json& v) {
  switch (v.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return "bool";
    case json::value_t::string:
      return "string";
    case json::value_t::array:
      return "array";
    case json::value_t::object:
      return "object";
    case json::value_t::number_float:
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
      return "number";
    default:
      return "value";
  }
}

// A float is named by its own text, so 1.5 gives "cannot unmarshal number 1.5 into a value of type
// int", while other kinds give only their kind name.
Error typeError(const json& v, std::string_view want) {
  if (v.is_number_float()) {
    return core::Errorf("json: cannot unmarshal number {} into a value of type {}", v.dump(), want);
  }
  return core::Errorf("json: cannot unmarshal {} into a value of type {}", kindOf(v), want);
}

// The book id a file name defines: "toc.json" is "main", "toc-<id>.json" is <id>.
std::optional<std::string> bookIDFor(std::string_view name) {
  if (name == "toc.json") return "main";
  // Nine is the length of "toc-" plus ".json": "toc-api.json" (12 bytes) gives substr(4, 3) ==
  // "api", and "toc-.json" gives an empty id.
  if (name.size() >= 9 && core::HasPrefix(name, "toc-") && core::HasSuffix(name, ".json")) {
    return std::string(name.substr(4, name.size() - 9));
  }
  return std::nullopt;
}

// The version's status from its status file; a file that cannot be read or decoded leaves the
// version a release and says why in StatusError.
void loadStatus(const Library& lib, const std::string& product, Version& v) {
  // Every failure here is recorded in StatusError and never fails the version, whose Status then
  // stays kNone.
  auto data = lib.ReadFile(key3(product, v.Name, kVersionStatusFile));
  if (!data) {
    v.StatusError = Wrap(data.error(), fmt::format("read {}", kVersionStatusFile)).Message();
    return;
  }
  auto info = ParseVersionStatus(*data);
  if (!info) {
    v.StatusError =
        Wrap(info.error(), fmt::format("parse {}/{}/{}", product, v.Name, kVersionStatusFile))
            .Message();
    return;
  }
  v.Status = info->Status;
  v.Label = std::move(info->Label);
}

Result<Version> loadVersion(const Library& lib, const std::string& product,
                            const std::string& version) {
  // An unreadable version directory fails the whole version, and through LoadCatalog the whole
  // catalog.
  auto entries = lib.ReadDir(product + "/" + version);
  if (!entries) return Fail(Wrap(entries.error(), fmt::format("read {}/{}", product, version)));
  Version v;
  v.Name = version;
  std::vector<Book>& books = v.Books;
  for (const auto& e : *entries) {
    // The status file is recognised by name, so its place among the directory entries does not
    // matter.
    if (e.Name == kVersionStatusFile) {
      loadStatus(lib, product, v);
      continue;
    }
    auto id = bookIDFor(e.Name);
    // Entries that are neither the status file nor a toc file are skipped silently.
    if (!id) continue;
    auto data = lib.ReadFile(key3(product, version, e.Name));
    if (!data) return Fail(Wrap(data.error(), fmt::format("read {}", e.Name)));
    auto items = parseTOC(*data);
    if (!items) {
      return Fail(Wrap(items.error(), fmt::format("parse {}/{}/{}", product, version, e.Name)));
    }
    Book b;
    b.ID = *id;
    b.Title = items->empty() ? *id : items->front().Title;
    b.Items = std::move(*items);
    books.push_back(std::move(b));
  }
  // Sorting by ID gives the byte-wise book order BookOf relies on; toc.json and toc-main.json both
  // yield "main", and the stable sort keeps such duplicates in directory order.
  std::stable_sort(books.begin(), books.end(),
                   [](const Book& a, const Book& b) { return a.ID < b.ID; });
  return v;
}

}  // namespace

Result<std::vector<TOCItem>> parseTOC(std::string_view data) {
  json doc;
  try {
    // Invalid UTF-8 inside strings becomes U+FFFD rather than failing the whole book.
    if (core::ValidUTF8(data)) {
      doc = json::parse(data.begin(), data.end());
    } else {
      std::string valid = core::ToValidUTF8(data);
      doc = json::parse(valid.begin(), valid.end());
    }
  } catch (const json::exception& e) {
    // Malformed JSON reports the JSON library's own message unwrapped.
    return Fail(Error::New(e.what()));
  }
  std::vector<TOCItem> items;
  // A top-level null is an empty book, not an error.
  if (doc.is_null()) return items;
  if (!doc.is_array()) return Fail(typeError(doc, "array of arrays"));
  // All rows are type-checked first, so a non-array row anywhere is reported before a wrong field
  // count in an earlier row.
  for (const json& row : doc) {
    if (!row.is_array() && !row.is_null()) return Fail(typeError(row, "array"));
  }
  items.reserve(doc.size());
  size_t i = 0;
  for (const json& row : doc) {
    // A null row counts as zero fields and fails with "row <i> has 0 fields, want 3".
    size_t n = row.is_null() ? 0 : row.size();
    if (n != 3) return Fail(core::Errorf("row {} has {} fields, want 3", i, n));
    TOCItem item;
    if (!row[0].is_string())
      return Fail(Wrap(typeError(row[0], "string"), fmt::format("row {} slug", i)));
    if (!row[1].is_string())
      return Fail(Wrap(typeError(row[1], "string"), fmt::format("row {} title", i)));
    const json& depth = row[2];
    if (depth.is_number_unsigned()) {
      // Unsigned values above the int64 maximum, such as 9223372036854775808, cannot fit Depth and
      // are rejected with the integer wording.
      if (depth.get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        return Fail(Wrap(
            core::Errorf("json: cannot unmarshal number {} into a value of type int", depth.dump()),
            fmt::format("row {} depth", i)));
      }
      item.Depth = static_cast<int64_t>(depth.get<uint64_t>());
    } else if (depth.is_number_integer()) {
      item.Depth = depth.get<int64_t>();
    } else {
      return Fail(Wrap(typeError(depth, "int"), fmt::format("row {} depth", i)));
    }
    item.Slug = row[0].get<std::string>();
    item.Title = row[1].get<std::string>();
    items.push_back(std::move(item));
    ++i;
  }
  return items;
}

std::string Book::FirstSlug() const { return Items.empty() ? std::string() : Items.front().Slug; }

// try_emplace keeps the first book, in id order, that lists a slug, while assignment makes
// position_ hold a slug's last index within its book.
Catalog::Catalog(std::vector<Product> products) : products_(std::move(products)) {
  for (const Product& p : products_) {
    for (const Version& v : p.Versions) {
      for (const docs::Book& b : v.Books) {
        for (size_t i = 0; i < b.Items.size(); ++i) {
          const TOCItem& item = b.Items[i];
          bookOf_.try_emplace(key3(p.Name, v.Name, item.Slug), b.ID);
          position_[key4(p.Name, v.Name, b.ID, item.Slug)] = static_cast<int64_t>(i);
        }
      }
    }
  }
}

// One failing version fails the whole load; no partial catalog is returned.
Result<std::shared_ptr<const Catalog>> Library::LoadCatalog() const {
  auto versions = Versions();
  if (!versions) return Fail(Wrap(versions.error(), "list versions"));
  std::vector<Product> products;
  // VersionMap is ordered by name, byte-wise.
  for (auto& [name, names] : *versions) {
    Product p;
    p.Name = name;
    for (const std::string& vname : names) {
      // Products are appended in the listing's name order, which gives the sorted products_ that
      // the lower_bound searches need.
      auto v = loadVersion(*this, name, vname);
      if (!v) return Fail(v.error());
      p.Versions.push_back(std::move(*v));
    }
    products.push_back(std::move(p));
  }
  return std::make_shared<const Catalog>(std::move(products));
}

const docs::Book* Catalog::findBook(std::string_view product, std::string_view version,
                                    std::string_view book) const {
  // Binary search over products_, valid only because products_ is sorted by Name.
  auto p = std::lower_bound(products_.begin(), products_.end(), product,
                            [](const Product& a, std::string_view n) { return a.Name < n; });
  if (p == products_.end() || p->Name != product) return nullptr;
  for (const Version& v : p->Versions) {
    if (v.Name != version) continue;
    for (const docs::Book& b : v.Books) {
      if (b.ID == book) return &b;
    }
    // The first version with a matching name ends the search, whether or not it holds the book.
    return nullptr;
  }
  return nullptr;
}

int64_t Catalog::position(std::string_view product, std::string_view version, std::string_view book,
                          std::string_view slug) const {
  auto it = position_.find(key4(product, version, book, slug));
  return it == position_.end() ? -1 : it->second;
}

const docs::Book* Catalog::Book(std::string_view product, std::string_view version,
                                std::string_view book) const {
  return findBook(product, version, book);
}

std::string Catalog::BookOf(std::string_view product, std::string_view version,
                            std::string_view slug) const {
  auto it = bookOf_.find(key3(product, version, slug));
  return it == bookOf_.end() ? std::string() : it->second;
}

// A linear scan over all products; unlike FindProduct it does not depend on products_ being
// sorted.
bool Catalog::HasVersion(std::string_view product, std::string_view version) const {
  for (const Product& p : products_) {
    if (p.Name != product) continue;
    for (const Version& v : p.Versions) {
      if (v.Name == version) return true;
    }
  }
  return false;
}

const docs::Product* Catalog::FindProduct(std::string_view product) const {
  auto p = std::lower_bound(products_.begin(), products_.end(), product,
                            [](const Product& a, std::string_view n) { return a.Name < n; });
  return p == products_.end() || p->Name != product ? nullptr : &*p;
}

const docs::Version* Catalog::FindVersion(std::string_view product,
                                          std::string_view version) const {
  const Product* p = FindProduct(product);
  if (p == nullptr) return nullptr;
  for (const Version& v : p->Versions) {
    if (v.Name == version) return &v;
  }
  return nullptr;
}

std::vector<const docs::Version*> Catalog::NewestFirst(std::string_view product) const {
  std::vector<const Version*> out;
  const Product* p = FindProduct(product);
  if (p == nullptr) return out;
  for (const Version& v : p->Versions) out.push_back(&v);
  // The stable sort keeps the byte-wise order among versions that CompareVersions ranks equal.
  std::stable_sort(out.begin(), out.end(), [](const Version* a, const Version* b) {
    return CompareVersions(a->Name, b->Name) > 0;
  });
  return out;
}

const docs::Version* Catalog::Newest(std::string_view product) const {
  const Product* p = FindProduct(product);
  return p == nullptr ? nullptr : NewestOf(*p);
}

std::pair<std::string, std::string> Catalog::Neighbors(std::string_view product,
                                                       std::string_view version,
                                                       std::string_view book,
                                                       std::string_view slug) const {
  const docs::Book* b = findBook(product, version, book);
  int64_t i = position(product, version, book, slug);
  // An unknown book or page gives two empty slugs.
  if (b == nullptr || i < 0) return {};
  std::pair<std::string, std::string> out;
  // The page at index 0 has no previous item, and the last item has no next one.
  if (i >= 1) out.first = b->Items[static_cast<size_t>(i - 1)].Slug;
  if (static_cast<size_t>(i + 1) < b->Items.size()) {
    out.second = b->Items[static_cast<size_t>(i + 1)].Slug;
  }
  return out;
}

std::optional<docs::Nav> Catalog::Nav(std::string_view product, std::string_view version,
                                      std::string_view book, std::string_view slug) const {
  const docs::Book* b = findBook(product, version, book);
  int64_t c = position(product, version, book, slug);
  if (b == nullptr || c < 0) return std::nullopt;
  const auto& items = b->Items;
  const int64_t n = static_cast<int64_t>(items.size());
  auto at = [&](int64_t i) -> const TOCItem& { return items[static_cast<size_t>(i)]; };
  const int64_t d = at(c).Depth;

  docs::Nav nav;
  nav.Book = *b;

  // Ancestors: each earlier item shallower than everything found so far.
  int64_t parent = -1;
  // For depths [0,1,2,1,2] and c=4 (d=2), i=3 (depth 1) is added and lowers limit to 1, i=1 is
  // skipped, and i=0 (depth 0) is added: ancestors are items 0 and 3, and parent is 3, the
  // nearest.
  int64_t limit = d;
  for (int64_t i = c - 1; i >= 0; --i) {
    if (at(i).Depth < limit) {
      nav.Ancestors.insert(nav.Ancestors.begin(), at(i));
      limit = at(i).Depth;
      if (parent < 0) parent = i;
    }
  }

  // Siblings: the items at the page's depth within the parent's range.
  int64_t from = 0, to = n;
  // The parent's range ends at the first later item that is no deeper than the parent; without a
  // parent the whole book is the range.
  if (parent >= 0) {
    from = parent + 1;
    to = n;
    for (int64_t i = parent + 1; i < n; ++i) {
      if (at(i).Depth <= at(parent).Depth) {
        to = i;
        break;
      }
    }
  }
  std::vector<TOCItem> siblings;
  int64_t h = 0;
  for (int64_t i = from; i < to; ++i) {
    if (at(i).Depth != d) continue;
    // h records the page's index within siblings, which centres the window below.
    if (i == c) h = static_cast<int64_t>(siblings.size());
    siblings.push_back(at(i));
  }
  const int64_t k = static_cast<int64_t>(siblings.size());
  constexpr int64_t kWindow = 100;
  // With k=250 and h=240: start = 190, end = min(290, 250) = 250, and start is pulled back to 150,
  // so 100 siblings show, HiddenBefore is 150 and HiddenAfter is 0.
  if (k > kWindow) {
    int64_t start = std::max<int64_t>(h - kWindow / 2, 0);
    int64_t end = std::min(start + kWindow, k);
    start = end - kWindow;
    nav.Siblings.assign(siblings.begin() + start, siblings.begin() + end);
    nav.HiddenBefore = start;
    nav.HiddenAfter = k - end;
  } else {
    nav.Siblings = std::move(siblings);
  }

  // Children: the items at the depth of the first deeper item, until the depth returns to d.
  if (c + 1 < n && at(c + 1).Depth > d) {
    const int64_t e = at(c + 1).Depth;
    for (int64_t i = c + 1; i < n && at(i).Depth > d; ++i) {
      if (at(i).Depth == e) nav.Children.push_back(at(i));
    }
  }
  return nav;
}

}  // namespace tessary::docs
