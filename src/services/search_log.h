// SearchLog: the searches made through the website and the API, kept for the administrators'
// search analytics: the normalised text, the filters, the number of hits, whether loose matching
// or a suggestion came in, the time, and whether a hit was then opened. Never who searched: no
// user, session, token or address is recorded.
//
//   SearchLog log(db, {.Enabled = true}, &metrics);
//   std::string ref = log.Record({.Surface = "web", .Query = q, .Hits = n});  // queued
//   ... the read page opened from a hit (its "hl" is the search text) calls log.Opened(hl) ...
//   log.Flush(ctx);          // the writer job, every second, and once at the end
//   log.Prune(ctx);          // the retention job, hourly
//   auto view = log.Report(ctx, "2026-01-01", "2026-01-31");
//
// Record and Opened never touch the database: they queue, and Flush writes the queue in one
// transaction behind the answers. A write that fails is logged and counted (SearchLogError);
// the searches it held are dropped, never retried into the way of later ones. Safe for
// concurrent use.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/env.h"
#include "core/error.h"
#include "obs/observer.h"
#include "services/db/db.h"

namespace tessary::services {

struct SearchLogSettings {
  bool Enabled = true;
  // Searches older than this are deleted by Prune.
  std::chrono::seconds Retention = std::chrono::hours(24 * 90);
  // The longest recorded text, in characters: the length limit of search texts.
  size_t MaxQueryChars = 500;
  // Queued entries beyond this are dropped (and counted) until the writer catches up.
  size_t MaxPending = 10000;
};

// One search as answered.
struct SearchRecord {
  std::string Surface;  // "web" or "api"
  std::string Query;    // as typed; normalised when recorded
  std::string Product;
  std::string Version;
  std::string Book;
  int64_t Hits = 0;
  bool Fuzzy = false;  // the hits came from loose or partial matching
  bool Suggested = false;
};

// The figures of one text over a period.
struct QueryFigure {
  std::string Query;
  int64_t Searches = 0;
  int64_t ZeroHits = 0;
  int64_t Opened = 0;  // searches from which a hit was opened
};

struct DayFigure {
  std::string Day;  // "YYYY-MM-DD", UTC
  int64_t Searches = 0;
  int64_t ZeroHits = 0;
  int64_t Opened = 0;
};

// The analytics of the days From..To (UTC, inclusive).
struct SearchAnalytics {
  std::string From;
  std::string To;
  int64_t Searches = 0;
  int64_t ZeroHits = 0;
  int64_t Opened = 0;
  std::vector<QueryFigure> Top;       // most searched first
  std::vector<QueryFigure> NoHits;    // texts that found nothing, most often first
  std::vector<QueryFigure> Unopened;  // texts that found hits of which none was opened
  std::vector<DayFigure> Days;        // every day of the period (at most 366), in order
};

// A day "YYYY-MM-DD" (a real date of the calendar), or nullopt.
std::optional<std::chrono::sys_days> ParseDay(std::string_view text);
// The day as "YYYY-MM-DD".
std::string DayText(std::chrono::sys_days day);

// The normalised form of a search text: white space trimmed and collapsed, lower case, cut to
// `max_chars` characters.
std::string NormalizeSearchText(std::string_view text, size_t max_chars);

class SearchLog {
 public:
  // `db`, `observer` (may be null) and `env` must outlive the log.
  SearchLog(db::DB& db, SearchLogSettings settings, obs::Observer* observer = nullptr,
            core::Env& env = core::SystemEnv());
  SearchLog(const SearchLog&) = delete;
  SearchLog& operator=(const SearchLog&) = delete;

  bool Enabled() const { return settings_.Enabled; }
  const SearchLogSettings& Settings() const { return settings_; }

  // Queues the search; returns the random name of its row, or "" when recording is off or the
  // queue is full.
  std::string Record(const SearchRecord& r);
  // Queues counting an opened hit of the newest search today of the text `query` (as typed; a
  // text nobody searched for today counts nothing).
  void Opened(std::string_view query);
  // Writes the queue in one transaction; returns how many entries it held. A failure is logged
  // and counted, the entries dropped, and the error returned.
  Result<size_t> Flush(const core::Context& ctx);
  // Deletes the searches older than the retention. Errors: "prune search log: ...".
  Result<int64_t> Prune(const core::Context& ctx);
  // Flushes every second and prunes every hour (a first pass at once) until `ctx` ends, then
  // flushes a last time.
  void Run(const core::Context& ctx);

  // The analytics of the days from..to ("YYYY-MM-DD"; swapped when from is after to). `limit`
  // texts per list. Errors: "read search analytics: ...".
  Result<SearchAnalytics> Report(const core::Context& ctx, std::string_view from,
                                 std::string_view to, int64_t limit = 20);

 private:
  struct pending {
    bool opened = false;  // an opened hit of search.Query, else a search
    std::string ref;
    std::string at;  // database time of the search
    SearchRecord search;
  };

  db::DB& db_;
  SearchLogSettings settings_;
  obs::Observer* observer_;
  core::Env& env_;
  std::mutex mu_;
  std::vector<pending> queue_;
  std::mutex flushMu_;  // one flush at a time, in queue order
};

}  // namespace tessary::services
