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
#include <string>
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
class SynonymService;
class SearchLog;

Result<search::Result> Search(search::Index& index, obs::Observer& observer,
                              std::string_view surface, const search::Query& query);

// What a search of the website or the API adds around the index; each part may be null.
struct SearchExtras {
  SynonymService* Synonyms = nullptr;  // the groups expanded into the query
  SearchLog* Log = nullptr;            // where an answered search is recorded
};

// Search with the synonyms in effect now, recorded in the log when it found an answer (an
// unavailable index or a failure records nothing). `ref`, when given, receives the name the
// hit links carry to count an opened hit ("" when nothing was recorded).
Result<search::Result> Search(search::Index& index, obs::Observer& observer,
                              std::string_view surface, search::Query query,
                              const SearchExtras& extras, std::string* ref = nullptr);

}  // namespace tessary::services
