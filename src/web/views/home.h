// The home page: the search box, the index notice and the catalog of products.
#pragma once

#include <vector>

#include "core/error.h"
#include "docs/catalog.h"
#include "services/indexer.h"
#include "web/views/html_writer.h"

namespace tessary::web::views {

// At most one notice about the index: a run in progress, or an empty index.
Result<void> IndexNotice(Html& out, const services::IndexStatus& status);

// The home page's content: the hero window and one window per product.
Result<void> HomePage(Html& out, const services::IndexStatus& status,
                      const std::vector<docs::Product>& products);

}  // namespace tessary::web::views
