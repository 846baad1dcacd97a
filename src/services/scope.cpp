/*
 * Builds and reads AccessScope values. Every constructor from products ends in Of, which keeps
 * products_ sorted by name, with each name once and each version list sorted and unique; the
 * checks rely on that. A scope is Nothing (nothing_ set), everything (no products) or a product
 * list. The checks and filters answer from that list, and Encode and Decode carry all three states
 * through storage.
 */
#include "services/scope.h"

#include <algorithm>
#include <map>
#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/strings.h"

namespace tessary::services {

AccessScope AccessScope::Nothing() {
  AccessScope s;
  s.nothing_ = true;
  return s;
}

AccessScope AccessScope::Of(std::vector<Product> products) {
  // name -> versions; nullopt: every version.
  std::map<std::string, std::optional<std::set<std::string>>> merged;
  for (Product& p : products) {
    // A new name starts with an empty set rather than nullopt, so its first listed versions are
    // collected; once reset to nullopt, later versions for that name are ignored. Atlas [3.2],
    // atlas [], atlas [3.1] give atlas with all versions.
    auto [it, inserted] = merged.try_emplace(p.Name, std::set<std::string>{});
    if (p.Versions.empty()) {
      it->second.reset();
    } else if (it->second) {
      it->second->insert(p.Versions.begin(), p.Versions.end());
    }
  }
  AccessScope s;
  for (auto& [name, versions] : merged) {
    Product p{name, {}};
    if (versions) p.Versions.assign(versions->begin(), versions->end());
    s.products_.push_back(std::move(p));
  }
  return s;
}

AccessScope AccessScope::FromFormValues(const std::vector<std::string>& values) {
  // A product ticked as a whole and also limited to versions: the versions decide.
  std::map<std::string, std::vector<std::string>> byProduct;
  for (const std::string& v : values) {
    const size_t slash = v.find('/');
    if (slash == std::string::npos) {
      // try_emplace keeps versions already gathered, so "harbor" together with "harbor/3.1", in
      // either order, limits harbor to 3.1.
      byProduct.try_emplace(v);
    } else {
      // Splits at the first slash, so "a/b/c" is version "b/c" of product "a".
      byProduct[v.substr(0, slash)].push_back(v.substr(slash + 1));
    }
  }
  std::vector<Product> products;
  for (auto& [name, versions] : byProduct) products.push_back({name, std::move(versions)});
  return Of(std::move(products));
}

bool AccessScope::Allows(std::string_view product, std::string_view version) const {
  if (nothing_) return false;
  if (products_.empty()) return true;
  for (const Product& p : products_) {
    // Names are unique after Of, so the first product with this name decides.
    if (p.Name != product) continue;
    return p.Versions.empty() ||
           std::find(p.Versions.begin(), p.Versions.end(), version) != p.Versions.end();
  }
  return false;
}

bool AccessScope::AllowsProduct(std::string_view product) const {
  if (nothing_) return false;
  if (products_.empty()) return true;
  return std::any_of(products_.begin(), products_.end(),
                     [&](const Product& p) { return p.Name == product; });
}

std::vector<docs::Product> AccessScope::Filter(const std::vector<docs::Product>& catalog) const {
  if (Everything()) return catalog;
  std::vector<docs::Product> out;
  for (const docs::Product& p : catalog) {
    docs::Product kept{p.Name, {}};
    for (const docs::Version& v : p.Versions) {
      if (Allows(p.Name, v.Name)) kept.Versions.push_back(v);
    }
    // A product with no version left is dropped, including one that has no versions in the catalog
    // at all.
    if (!kept.Versions.empty()) out.push_back(std::move(kept));
  }
  return out;
}

std::shared_ptr<const docs::Catalog> AccessScope::Narrow(
    std::shared_ptr<const docs::Catalog> catalog) const {
  if (!catalog || Everything()) return catalog;
  return std::make_shared<const docs::Catalog>(Filter(catalog->Products()));
}

std::optional<search::Scope> AccessScope::SearchScope() const {
  if (Everything()) return std::nullopt;
  search::Scope s;
  for (const Product& p : products_) {
    // Whole products go in by name, limited ones as one "name/version" entry per version; harbor
    // 3.1 gives "harbor/3.1". Nothing has no products, so it yields an empty Scope.
    if (p.Versions.empty()) {
      s.Products.push_back(p.Name);
    } else {
      for (const std::string& v : p.Versions) s.Versions.push_back(p.Name + "/" + v);
    }
  }
  return s;
}

std::string AccessScope::Describe() const {
  if (nothing_) return "Nothing";
  if (products_.empty()) return "Everything";
  std::string out;
  for (const Product& p : products_) {
    if (!out.empty()) out += "; ";
    out += p.Name;
    if (p.Versions.empty()) {
      out += " (all versions)";
    } else {
      for (size_t i = 0; i < p.Versions.size(); ++i) out += (i == 0 ? " " : ", ") + p.Versions[i];
    }
  }
  return out;
}

std::vector<std::string> AccessScope::FormValues() const {
  std::vector<std::string> out;
  for (const Product& p : products_) {
    if (p.Versions.empty()) out.push_back(p.Name);
    for (const std::string& v : p.Versions) out.push_back(p.Name + "/" + v);
  }
  return out;
}

std::string AccessScope::Encode() const {
  // Only everything encodes as "". Nothing has no products and encodes as "[]", which Decode turns
  // back into Nothing.
  if (products_.empty() && !nothing_) return "";
  nlohmann::json a = nlohmann::json::array();
  for (const Product& p : products_) {
    a.push_back({{"product", p.Name}, {"versions", p.Versions}});
  }
  // Compact output; the replace handler substitutes invalid UTF-8 in names instead of throwing.
  return a.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Result<AccessScope> AccessScope::Decode(std::string_view text) {
  if (text.empty()) return AccessScope();
  // With exceptions off, malformed text yields a discarded value instead of throwing.
  auto a = nlohmann::json::parse(text, nullptr, false);
  if (a.is_discarded() || !a.is_array()) return Fail(core::Error::New("a scope is a JSON array"));
  std::vector<Product> products;
  for (const auto& item : a) {
    if (!item.is_object() || !item.contains("product") || !item["product"].is_string()) {
      return Fail(core::Error::New("a scope entry names its product"));
    }
    Product p{item["product"].get<std::string>(), {}};
    // A missing "versions" key, like an empty list, means all versions; keys other than these two
    // are ignored.
    if (item.contains("versions")) {
      if (!item["versions"].is_array()) return Fail(core::Error::New("versions are a list"));
      for (const auto& v : item["versions"]) {
        if (!v.is_string()) return Fail(core::Error::New("a version is text"));
        p.Versions.push_back(v.get<std::string>());
      }
    }
    products.push_back(std::move(p));
  }
  // A stored empty list opens nothing rather than everything: only "" means everything.
  if (products.empty()) return Nothing();
  // Of merges repeated names, so a stored list need not be sorted or unique.
  return Of(std::move(products));
}

// Walks products_ in name order and returns at the first miss. Everything and Nothing have no
// products, so both give "".
std::string AccessScope::Missing(const docs::Catalog& catalog) const {
  for (const Product& p : products_) {
    const auto& all = catalog.Products();
    auto found = std::find_if(all.begin(), all.end(),
                              [&](const docs::Product& c) { return c.Name == p.Name; });
    if (found == all.end()) return fmt::format("there is no product {}", core::Quote(p.Name));
    for (const std::string& v : p.Versions) {
      if (std::none_of(found->Versions.begin(), found->Versions.end(),
                       [&](const docs::Version& c) { return c.Name == v; })) {
        return fmt::format("product {} has no version {}", core::Quote(p.Name), core::Quote(v));
      }
    }
  }
  return "";
}

}  // namespace tessary::services
