// The home page.
#include "web/views/home.h"
#include "services/indexer.h"
#include "web/context.h"
#include "web/handlers.h"
#include "web/util.h"

namespace tessary::web {

void Handlers::HandleHome(http::ResponseWriter& w, http::Request& r) {
  if (requireLogin(w, r) == nullptr) return;
  auto status = Indexer->Status(r.Context());
  if (!status) return serverError(w, r, "failed to load index status", status.error());
  const auto catalog = Indexer->Catalog();
  const services::AccessScope& scope = scopeFromContext(r);
  // A guest sees the products and versions of their code only, and no count of the others.
  const std::vector<docs::Product> products =
      catalog ? scope.Filter(catalog->Products()) : std::vector<docs::Product>{};
  if (!scope.Everything()) status->Processed = status->Total = 0;
  const views::Frame f = frame(r, "Documentation", "docs");
  renderStatus(w, r, 200, [&](views::Html& out) {
    return views::Layout(out, f,
                         [&](views::Html& o) { return views::HomePage(o, *status, products); });
  });
}

}  // namespace tessary::web
