/*
 * Runs searches for the website and the API. The plain Search times one index query and reports
 * it. The extended one sets the current synonyms, calls the plain one and logs the first page of
 * an answered search. RankVersions turns a catalog's version ranks into a lookup for grouped
 * results.
 */
#include "services/search.h"

#include <chrono>
#include <string>
#include <unordered_map>

#include "docs/versions.h"

#include "services/search_log.h"
#include "services/synonyms.h"

namespace tessary::services {

std::function<int64_t(std::string_view, std::string_view)> RankVersions(
    std::shared_ptr<const docs::Catalog> catalog) {
  if (!catalog) return nullptr;
  // Built once and shared through the pointer the lambda captures, so copies of the function are
  // cheap and the table lives as long as any copy.
  auto ranks = std::make_shared<std::unordered_map<std::string, int64_t>>();
  for (const docs::Product& p : catalog->Products()) {
    for (auto& [version, rank] : docs::VersionRanks(*catalog, p.Name)) {
      (*ranks)[p.Name + "/" + version] = rank;
    }
  }
  return [ranks](std::string_view product, std::string_view version) -> int64_t {
    auto it = ranks->find(std::string(product) + "/" + std::string(version));
    // Pairs absent from the catalog rank 0.
    return it == ranks->end() ? 0 : it->second;
  };
}

Result<search::Result> Search(search::Index& index, obs::Observer& observer,
                              std::string_view surface, const search::Query& query) {
  const auto started = std::chrono::steady_clock::now();
  auto res = index.Search(query);
  const auto took = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::steady_clock::now() - started);
  // Reported on error too, with the suggestion flag then false.
  observer.SearchDone(surface, search::Outcome(res), took,
                      res.has_value() && !res->Suggestion.empty());
  return res;
}

Result<search::Result> Search(search::Index& index, obs::Observer& observer,
                              std::string_view surface, search::Query query,
                              const SearchExtras& extras, std::string* ref) {
  // The query is taken by value, so this overwrites only the local copy, replacing any synonyms
  // the caller set.
  if (extras.Synonyms != nullptr) query.WithSynonyms = extras.Synonyms->Current();
  auto res = Search(index, observer, surface, query);
  std::string name;
  // Only the first page of a search is a search; the later ones are the same one read on.
  if (res && extras.Log != nullptr && query.Offset <= 0) {
    // Partial results are logged as fuzzy; the returned name becomes the ref.
    name = extras.Log->Record({.Surface = std::string(surface),
                               .Query = query.Text,
                               .Product = query.Product,
                               .Version = query.Version,
                               .Book = query.Book,
                               .Hits = static_cast<int64_t>(res->Total),
                               .Fuzzy = res->Fuzzy || res->Partial,
                               .Suggested = !res->Suggestion.empty()});
  }
  // Receives "" when nothing was logged, and also when the log itself returns "".
  if (ref != nullptr) *ref = std::move(name);
  return res;
}

}  // namespace tessary::services
