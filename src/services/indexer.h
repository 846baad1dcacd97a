// The Indexer keeps the search index and the "documents" table in step with the docs tree.
//
// Everything that wants the index refreshed (start-up, the rescan schedule, the docs watcher, an
// administrator, an API client) asks for a run. At most one run exists at a time: a request made
// while one is going is refused at once with ErrIndexRunning (never queued). Every run is recorded
// in "index_runs" from start to end, its progress is readable through Status, and its outcome is
// reported to the observer.
//
//   auto indexer = NewIndexer(ctx, db, lib, index);          // fails interrupted runs, loads
//   catalog indexer.value()->SetObserver(&metrics); auto run = indexer.value()->Start(root,
//   RunMode::kIncremental, RunTrigger::kStartup, ""); std::jthread schedule([&](std::stop_token) {
//   indexer.value()->Schedule(root, interval); });
//   ...
//   indexer.value()->Wait();                                 // before closing the index
//
// Thread safety: every operation may be called from any thread at any time. No lock is held while
// a run executes; the run state (flag, progress counters, current run, catalog) is atomic.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/context.h"
#include "core/env.h"
#include "core/error.h"
#include "core/shared_slot.h"
#include "core/timefmt.h"
#include "docs/catalog.h"
#include "docs/library.h"
#include "obs/observer.h"
#include "search/index.h"
#include "services/audit.h"
#include "services/db/db.h"
#include "services/errors.h"
#include "services/runs.h"
#include "services/util.h"

namespace tessary::services {

// One recorded run (a row of "index_runs").
struct IndexRun {
  int64_t ID = 0;
  RunMode Mode = RunMode::kIncremental;  // as requested
  RunTrigger Trigger = RunTrigger::kStartup;
  std::string TriggeredBy;  // the user id, "" for none
  RunStatus Status = RunStatus::kRunning;
  core::Time StartedAt{};
  std::optional<core::Time> FinishedAt;
  int64_t Added = 0;
  int64_t Updated = 0;
  int64_t Removed = 0;
  int64_t Unchanged = 0;
  int64_t Failed = 0;
  std::string Error;  // the failure's text, "" otherwise
};

// The indexer's state.
struct IndexStatus {
  bool Running = false;
  int64_t Processed = 0;            // work items finished in the current or last run
  int64_t Total = 0;                // work items of the current or last run
  int64_t Documents = 0;            // rows in "documents"
  std::optional<IndexRun> Current;  // the run in progress
  std::optional<IndexRun> Last;     // the newest finished run among Recent
  std::vector<IndexRun> Recent;     // the 10 newest runs, newest first
};

class Indexer;
struct SyncNotes;
namespace queries {
struct IndexRun;
}

// The run as a row of "index_runs" records it.
IndexRun RunFromRow(const queries::IndexRun& row);

// Creates the indexer over the database, the library and the index (all must outlive it): marks
// every run still recorded as "running" as failed ("interrupted by shutdown", finished now) and
// loads the catalog. When the database refuses that write (a full disk), the error is logged and
// the runs are shown as failed from memory until the write lands (see Status); the database
// must still be readable. Errors: "list interrupted index runs: ...", "load catalog: ...".
Result<std::unique_ptr<Indexer>> NewIndexer(const core::Context& ctx, db::DB& db,
                                            docs::Library& lib, search::Index& idx,
                                            core::Env& env = core::SystemEnv());

class Indexer {
 public:
  // The outcome of Run: the run as recorded at its start, and the run's own result.
  struct RunDone {
    IndexRun Run;
    Result<void> Outcome;
  };

  Indexer(const Indexer&) = delete;
  Indexer& operator=(const Indexer&) = delete;
  // Waits for the runs started with Start.
  ~Indexer();

  // Sets the observer told about finished runs (not owned; must outlive the indexer); nullptr
  // means the do-nothing observer.
  void SetObserver(obs::Observer* observer);

  // The catalog loaded most recently (at construction or at the start of the latest run).
  std::shared_ptr<const docs::Catalog> Catalog() const { return catalog_.load(); }

  // Records a new run and returns it at once (status running) while it executes on a thread of
  // its own, observing `ctx`. Errors, with nothing started: ErrIndexRunning (also ErrConflict),
  // "create index run: ...". A run started by someone (`by` with an id) is recorded in the
  // audit log.
  Result<IndexRun> Start(core::Context ctx, RunMode mode, RunTrigger trigger, const Actor& by);
  // The same, executed on the caller's thread; an error means nothing was started.
  Result<RunDone> Run(core::Context ctx, RunMode mode, RunTrigger trigger,
                      std::string_view user_id);
  // Blocks until `ctx` ends, starting an incremental run with trigger "schedule" at every tick of
  // `interval` on the environment's monotonic clock; the first tick comes one interval after the
  // call. A tick that falls during a run is skipped.
  void Schedule(core::Context ctx, std::chrono::nanoseconds interval);

  // The state, the 10 newest runs and the number of document rows. A finished run whose end the
  // database refused to record appears as it ended (kept in memory), and each call first tries
  // to record such ends again. Errors: "list index runs: ...", "count documents: ...".
  Result<IndexStatus> Status(const core::Context& ctx);
  // Whether a run is in progress.
  bool Running() const { return running_.load(); }
  // Returns when every run started with Start has finished (and been recorded).
  void Wait();

 private:
  friend Result<std::unique_ptr<Indexer>> NewIndexer(const core::Context&, db::DB&, docs::Library&,
                                                     search::Index&, core::Env&);
  Indexer(db::DB& db, docs::Library& lib, search::Index& idx, core::Env& env);

  Result<IndexRun> begin(const core::Context& ctx, RunMode mode, RunTrigger trigger,
                         std::string_view user_id);
  Result<void> execute(const core::Context& ctx, const IndexRun& run,
                       std::chrono::steady_clock::time_point started);
  // Writes what the run found amiss, and the page warnings it carries over from the run before.
  // A failure is logged; the run's outcome stays.
  void recordNotes(const core::Context& ctx, int64_t run_id, SyncNotes& notes);
  // Writes the run's end to its row.
  Result<void> writeEnd(const core::Context& ctx, const IndexRun& run);
  // Records the run's end, or keeps it in unrecorded_ when the database refuses.
  void recordEnd(const core::Context& ctx, const IndexRun& run);
  // Tries once more to record the ends kept in unrecorded_.
  void recordPending(const core::Context& ctx);

  db::DB& db_;
  docs::Library& lib_;
  search::Index& idx_;
  core::Env& env_;
  core::SharedSlot<const docs::Catalog> catalog_;
  std::atomic<bool> running_{false};
  std::atomic<int64_t> processed_{0};
  std::atomic<int64_t> total_{0};
  core::SharedSlot<const IndexRun> current_;
  int workers_ = 1;
  std::atomic<obs::Observer*> observer_;
  // Finished runs whose end the database has not taken yet, oldest first.
  std::mutex unrecordedMu_;
  std::vector<IndexRun> unrecorded_;

  // The wait group of runs started with Start.
  std::mutex wgMu_;
  std::condition_variable wgCv_;
  int64_t wgCount_ = 0;
  // The thread of the latest run started with Start.
  std::mutex threadMu_;
  std::jthread runner_;
};

}  // namespace tessary::services
