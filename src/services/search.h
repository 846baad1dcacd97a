// Search: one search as the website and the API run it.
//
//   auto res = services::Search(index, observer, "web", {.Text = q, .Limit = 20});
//   if (!res && res.error().Is(search::ErrIndexUnavailable)) ...   // being rebuilt: say so
//
// Runs the query on the index, times it and reports it to the observer (SearchDone) under the
// surface's name ("web", "api") with its outcome label (search::Outcome) and whether a spelling
// suggestion came with it. Errors are the index's: ErrIndexUnavailable while the index is closed
// for a rebuild, anything else is a failure. Safe from any thread, as the index is.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "core/error.h"
#include "docs/catalog.h"
#include "obs/observer.h"
#include "search/index.h"
#include "search/query.h"

namespace tessary::services {

// The preference among the versions of a page for grouped results (search::Query::Rank) by
// `catalog`: releases newest first, then pre-releases (docs::VersionRanks). Null without a catalog.
std::function<int64_t(std::string_view product, std::string_view version)> RankVersions(
    std::shared_ptr<const docs::Catalog> catalog);

Result<search::Result> Search(search::Index& index, obs::Observer& observer,
                              std::string_view surface, const search::Query& query);

}  // namespace tessary::services
