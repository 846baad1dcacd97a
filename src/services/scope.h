// AccessScope: the part of the library a guest code opens.
//
// Everything (the default, and what codes made before scopes open), or some products, each
// either with all its versions or with some of them. It is the one check every page, asset,
// search and listing a guest reaches asks:
//
//   const services::AccessScope& scope = web::scopeFromContext(r);
//   if (!scope.Allows(product, version)) return notFound();
//   query.Within = scope.SearchScope();
//   for (const docs::Product& p : scope.Filter(catalog->Products())) ...
//
// A value type, immutable once made; safe to share between threads.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "docs/catalog.h"
#include "search/query.h"

namespace tessary::services {

class AccessScope {
 public:
  // One product of a scope: all its versions when `Versions` is empty.
  struct Product {
    std::string Name;
    std::vector<std::string> Versions;

    bool operator==(const Product&) const = default;
  };

  // Everything.
  AccessScope() = default;
  // Nothing at all (what a stored scope that cannot be read opens).
  static AccessScope Nothing();
  // The given products, merged by name and sorted (names and versions once each); an empty list
  // is everything. A product listed once with no versions opens all of them, whatever else is
  // listed for it.
  static AccessScope Of(std::vector<Product> products);
  // From the checkbox values of a form: "product" opens all its versions, "product/version" one
  // version. Values naming a version limit their product to the versions named. No values:
  // everything.
  static AccessScope FromFormValues(const std::vector<std::string>& values);

  bool Everything() const { return !nothing_ && products_.empty(); }
  // Whether pages of `version` of `product` are within the scope.
  bool Allows(std::string_view product, std::string_view version) const;
  // Whether some version of `product` is within the scope.
  bool AllowsProduct(std::string_view product) const;
  const std::vector<Product>& Products() const { return products_; }

  // The products of `catalog` within the scope, each with only its versions within it.
  std::vector<docs::Product> Filter(const std::vector<docs::Product>& catalog) const;
  // The catalog as seen within the scope: `catalog` itself for everything, else a catalog of the
  // products and versions within it (null stays null). What a guest is offered to move to (the
  // version switcher, the newest-version address and banner) is chosen from it.
  std::shared_ptr<const docs::Catalog> Narrow(std::shared_ptr<const docs::Catalog> catalog) const;
  // The search filter of the scope; nullopt for everything.
  std::optional<search::Scope> SearchScope() const;
  // A short description: "Everything", or "atlas (all versions); harbor 3.1, 3.2".
  std::string Describe() const;
  // The checkbox values FromFormValues reads back.
  std::vector<std::string> FormValues() const;

  // The stored form: "" for everything, else a JSON array of {"product", "versions"}.
  std::string Encode() const;
  // The stored form back; an error for text that is not one.
  static Result<AccessScope> Decode(std::string_view text);

  // Why the scope does not fit `catalog`, naming the first product or version it does not
  // have ("there is no product \"x\"", "product \"x\" has no version \"9\""); "" when it fits.
  std::string Missing(const docs::Catalog& catalog) const;

  bool operator==(const AccessScope&) const = default;

 private:
  bool nothing_ = false;
  std::vector<Product> products_;
};

}  // namespace tessary::services
