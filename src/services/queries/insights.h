// The statements of what operators see beside the index runs: the problems and links an index
// run recorded ("index_problems"), the synonym groups ("synonym_groups") and the search log
// ("search_log", "search_daily"). Built over a db::Querier like Queries (queries.h), with the
// same kinds of operation and the same unwrapped errors.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "services/db/pool.h"
#include "services/queries/queries.h"

namespace tessary::services::queries {

using core::Context;

struct IndexProblemRow {
  int64_t ID = 0;
  int64_t RunID = 0;
  std::string Severity;  // "error" or "warning"
  std::string Step;
  std::string Path;
  std::string Message;
  std::string DocKey;  // the page the warning belongs to, "" for warnings of the run
  std::string Product;
  std::string Version;
  std::string LinkText;
  std::string Target;
  std::string Resolved;
};

struct ProblemCounts {
  int64_t Errors = 0;
  int64_t Warnings = 0;
};

// A page of a version with broken links, or a target that several pages link to in vain.
struct LinkCount {
  std::string Product;
  std::string Version;
  std::string Name;  // the page key, or the target as resolved
  int64_t Links = 0;
};

struct SynonymGroupRow {
  int64_t ID = 0;
  std::string Words;  // JSON array
  std::string CreatedAt;
  std::string UpdatedAt;
};

struct InsertSearchParams {
  std::string Ref;
  std::string SearchedAt;
  std::string Day;  // "YYYY-MM-DD", UTC
  std::string Surface;
  std::string Query;
  std::string Product;
  std::string Version;
  std::string Book;
  int64_t Hits = 0;
  bool Fuzzy = false;
  bool Suggested = false;
};

class Insights {
 public:
  explicit Insights(db::Querier& q) : q_(&q) {}

  // index_problems
  Result<void> InsertIndexProblem(const Context& ctx, const IndexProblemRow& p);  // ID unused
  // The problems of a run but its page links (step "link"): errors first, then by id.
  Result<std::vector<IndexProblemRow>> ListIndexProblems(const Context& ctx, int64_t run_id,
                                                         int64_t limit, int64_t offset);
  Result<ProblemCounts> CountIndexProblems(const Context& ctx, int64_t run_id);
  // The warnings of the run's pages (doc_key not empty).
  Result<std::vector<IndexProblemRow>> ListPageNotes(const Context& ctx, int64_t run_id);
  // The broken links and images of a run (steps "link" and "asset"), by version, page and id.
  Result<std::vector<IndexProblemRow>> ListBrokenLinks(const Context& ctx, int64_t run_id,
                                                       int64_t limit, int64_t offset);
  Result<int64_t> CountBrokenLinks(const Context& ctx, int64_t run_id);
  // Broken links per page, and per target, most first.
  Result<std::vector<LinkCount>> BrokenLinksByPage(const Context& ctx, int64_t run_id);
  Result<std::vector<LinkCount>> BrokenLinksByTarget(const Context& ctx, int64_t run_id);

  // index_runs, as the reports read them
  Result<IndexRun> GetIndexRun(const Context& ctx, int64_t id);  // db::ErrNoRows when none
  // The newest run before `run_id` (any status), or nullopt.
  Result<std::optional<int64_t>> RunBefore(const Context& ctx, int64_t run_id);
  // The oldest run after `run_id` (any status), or nullopt.
  Result<std::optional<int64_t>> RunAfter(const Context& ctx, int64_t run_id);
  // The newest run that is not running, or nullopt.
  Result<std::optional<int64_t>> NewestFinishedRun(const Context& ctx);
  // The finish time of the newest run that succeeded with no failed file, or nullopt.
  Result<std::optional<std::string>> LastCleanRunFinish(const Context& ctx);
  // Ids of finished runs, newest first.
  Result<std::vector<int64_t>> FinishedRunIDs(const Context& ctx, int64_t limit, int64_t offset);
  Result<bool> RunExists(const Context& ctx, int64_t run_id);

  // synonym_groups
  Result<std::vector<SynonymGroupRow>> ListSynonymGroups(const Context& ctx);
  Result<SynonymGroupRow> CreateSynonymGroup(const Context& ctx, std::string_view words,
                                             std::string_view now);
  Result<int64_t> UpdateSynonymGroup(const Context& ctx, int64_t id, std::string_view words,
                                     std::string_view now);
  Result<int64_t> DeleteSynonymGroup(const Context& ctx, int64_t id);

  // search_log and search_daily
  Result<void> InsertSearch(const Context& ctx, const InsertSearchParams& p);
  // Counts a hit opened from the newest search of `query` on `day`; the day counts one more
  // opened search the first time. Returns whether such a search is recorded.
  Result<bool> MarkOpened(const Context& ctx, std::string_view day, std::string_view query);
  // One row of search_daily as EachSearchDay hands it: the texts are valid during the call only.
  struct SearchDayRow {
    std::string_view Day;
    std::string_view Query;
    int64_t Searches = 0;
    int64_t ZeroHits = 0;
    int64_t Opened = 0;
  };
  // Calls `fn` with every row of search_daily for the days from..to (inclusive, "YYYY-MM-DD"),
  // in order of day and text.
  Result<void> EachSearchDay(const Context& ctx, std::string_view from, std::string_view to,
                             const std::function<void(const SearchDayRow& row)>& fn);
  // Deletes the searches made before `before` (a database time) and the days before `day`.
  Result<int64_t> DeleteSearchesBefore(const Context& ctx, std::string_view before,
                                       std::string_view day);

 private:
  db::Querier* q_;
};

}  // namespace tessary::services::queries
