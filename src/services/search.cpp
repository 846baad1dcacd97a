#include "services/search.h"

#include <chrono>

namespace tessary::services {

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
