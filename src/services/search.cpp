#include "services/search.h"

#include <chrono>
#include <string>
#include <unordered_map>

#include "docs/versions.h"

namespace tessary::services {

std::function<int64_t(std::string_view, std::string_view)> RankVersions(
    std::shared_ptr<const docs::Catalog> catalog) {
  if (!catalog) return nullptr;
  auto ranks = std::make_shared<std::unordered_map<std::string, int64_t>>();
  for (const docs::Product& p : catalog->Products()) {
    for (auto& [version, rank] : docs::VersionRanks(*catalog, p.Name)) {
      (*ranks)[p.Name + "/" + version] = rank;
    }
  }
  return [ranks](std::string_view product, std::string_view version) -> int64_t {
    auto it = ranks->find(std::string(product) + "/" + std::string(version));
    return it == ranks->end() ? 0 : it->second;
  };
}

Result<search::Result> Search(search::Index& index, obs::Observer& observer,
                              std::string_view surface, const search::Query& query) {
  const auto started = std::chrono::steady_clock::now();
  auto res = index.Search(query);
  const auto took = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::steady_clock::now() - started);
  observer.SearchDone(surface, search::Outcome(res), took,
                      res.has_value() && !res->Suggestion.empty());
  return res;
}

}  // namespace tessary::services
