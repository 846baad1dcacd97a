/*
 * Runs document indexing one run at a time and keeps the run records in the database. begin claims
 * the running_ flag, inserts the run row, resets the progress counters and publishes current_.
 * execute synchronises the documents, tidies the search index on success, writes the notes and the
 * end, tells the observer, and finally clears current_ and running_. Start runs execute on a
 * jthread counted by wgCount_ so Wait and the destructor can block on it; Run does the same work
 * on the caller's thread, and Schedule calls Start at intervals. End writes that fail are queued
 * in unrecorded_ and retried from Status, which shows the queued versions meanwhile.
 */
#include "services/indexer.h"

#include <sched.h>

#include <exception>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/log.h"
#include "core/strings.h"
#include "services/queries/insights.h"
#include "services/queries/queries.h"
#include "services/sync.h"

namespace tessary::services {

namespace {

obs::Observer* nopObserver() {
  // A function-local static, so the pointer stays valid for the whole program and observer_ always
  // has something to call.
  static obs::Nop nop;
  return &nop;
}

// The CPUs this process may run on.
int cpuCount() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // The affinity mask counts only the CPUs this process may use, which can be fewer than the
  // machine has; if it cannot be read, the hardware count is used, and 1 if even that is unknown.
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    int n = CPU_COUNT(&set);
    if (n > 0) return n;
  }
  unsigned n = std::thread::hardware_concurrency();
  return n > 0 ? static_cast<int>(n) : 1;
}

}  // namespace

IndexRun RunFromRow(const queries::IndexRun& row) {
  IndexRun r;
  r.ID = row.ID;
  // The table holds only the names this server writes; another text reads as the default.
  r.Mode = ParseRunMode(row.Mode).value_or(RunMode::kIncremental);
  r.Trigger = ParseRunTrigger(row.Trigger).value_or(RunTrigger::kStartup);
  r.TriggeredBy = row.TriggeredBy.value_or("");
  r.Status = ParseRunStatus(row.Status).value_or(RunStatus::kFailed);
  r.StartedAt = core::ParseDBTime(row.StartedAt);
  if (row.FinishedAt) r.FinishedAt = core::ParseDBTime(*row.FinishedAt);
  r.Added = row.Added;
  r.Updated = row.Updated;
  r.Removed = row.Removed;
  r.Unchanged = row.Unchanged;
  r.Failed = row.Failed;
  r.Error = row.Error;
  return r;
}

Result<std::unique_ptr<Indexer>> NewIndexer(const core::Context& ctx, db::DB& db,
                                            docs::Library& lib, search::Index& idx,
                                            core::Env& env) {
  std::unique_ptr<Indexer> ix(new Indexer(db, lib, idx, env));
  // One timestamp serves every interrupted run, whether written to the table or kept in memory.
  const std::string now = core::FormatDBTime(ix->env_.Now());
  // Any run still marked running when the process starts was cut short; it is closed as failed
  // before serving.
  if (auto st = db.Q().FailInterruptedIndexRuns(ctx, now); !st) {
    // Reading may still work where writing does not: serve, and show the interrupted runs as
    // failed until their end can be written.
    core::log::Error("fail interrupted index runs", {{"error", st.error()}});
    auto running = db.Q().ListRunningIndexRuns(ctx);
    if (!running) return Fail(Wrap(running.error(), "list interrupted index runs"));
    for (const queries::IndexRun& row : *running) {
      IndexRun r = RunFromRow(row);
      r.Status = RunStatus::kFailed;
      // Formatted and parsed back, so the time in memory has the precision of the database, like
      // the one written.
      r.FinishedAt = core::ParseDBTime(now);
      r.Error = "interrupted by shutdown";
      // Queued like a failed end write, so the next Status retries the write and shows the run as
      // failed meanwhile.
      ix->unrecorded_.push_back(std::move(r));
    }
  }
  auto catalog = lib.LoadCatalog();
  if (!catalog) return Fail(Wrap(catalog.error(), "load catalog"));
  // The catalog is published before the indexer is returned, so readers never see it empty; a
  // failed catalog load fails construction.
  ix->catalog_.store(std::move(*catalog));
  return ix;
}

Indexer::Indexer(db::DB& db, docs::Library& lib, search::Index& idx, core::Env& env)
    : db_(db), lib_(lib), idx_(idx), env_(env), workers_(cpuCount()), observer_(nopObserver()) {}

Indexer::~Indexer() {
  // All counted runs must end before runner_ is joined, and execute uses members that go away with
  // this object.
  Wait();
  std::lock_guard lk(threadMu_);
  if (runner_.joinable()) runner_.join();
}

void Indexer::SetObserver(obs::Observer* observer) {
  // A null observer is replaced by the no-op, so execute can call observer_ without a check.
  observer_.store(observer != nullptr ? observer : nopObserver());
}

Result<IndexRun> Indexer::begin(const core::Context& ctx, RunMode mode, RunTrigger trigger,
                                std::string_view user_id) {
  bool idle = false;
  // Only the caller that turns running_ from false to true goes on; any other gets
  // ErrIndexRunning.
  if (!running_.compare_exchange_strong(idle, true)) return Fail(ErrIndexRunning);

  queries::CreateIndexRunParams params{std::string(Name(mode)), std::string(Name(trigger)),
                                       std::nullopt, core::FormatDBTime(env_.Now())};
  if (!user_id.empty()) params.TriggeredBy = std::string(user_id);
  auto row = db_.Q().CreateIndexRun(ctx, params);
  if (!row) {
    // Without a row there is no run, so the flag is released or every later run would be refused.
    running_.store(false);
    return Fail(Wrap(row.error(), "create index run"));
  }
  // Counters are reset before current_ is published, so Status never pairs the new run with the
  // last run's progress.
  processed_.store(0);
  total_.store(0);
  IndexRun run = RunFromRow(*row);
  current_.store(std::make_shared<const IndexRun>(run));

  std::string user_name;
  if (!user_id.empty()) {
    // A failed user lookup only leaves the name empty in the log; it does not stop the run.
    if (auto user = db_.Q().GetUser(ctx, user_id)) user_name = user->DisplayName;
  }
  core::log::Info("index run started", {{"run_id", run.ID},
                                        {"mode", Name(run.Mode)},
                                        {"trigger", Name(run.Trigger)},
                                        {"user_id", user_id},
                                        {"user_name", user_name}});
  return run;
}

Result<void> Indexer::execute(const core::Context& ctx, const IndexRun& run,
                              std::chrono::steady_clock::time_point started) {
  SyncCounters c;
  SyncNotes notes;
  // Processed and Total are shared with Synchronize, which advances them as it works, and Status
  // reads them.
  SyncEnv env{
      .DB = db_,
      .Lib = lib_,
      .Idx = idx_,
      .Workers = workers_,
      .Processed = processed_,
      .Total = total_,
      .Publish =
          [this](std::shared_ptr<const docs::Catalog> cat) { catalog_.store(std::move(cat)); },
      .Env = env_,
      .Notes = &notes,
  };
  Result<void> outcome;
  try {
    outcome = Synchronize(ctx, run.Mode, env, c);
  } catch (const std::exception& e) {
    // Nothing below should throw; if something does, the run fails instead of the process.
    outcome = Fail(core::Errorf("synchronise documents: {}", e.what()));
  }
  if (outcome) {
    // A run that wrote much leaves the index files with much unused room; an index that stays
    // as it was still serves every search.
    if (auto st = idx_.Compact(); !st) {
      core::log::Warn("compacting the search index failed", {{"error", st.error()}});
    }
    if (auto st = idx_.RebuildVocabulary(); !st) {
      core::log::Warn("rebuilding the suggestion vocabulary failed", {{"error", st.error()}});
    }
  }

  // Finishing: recorded on a context that is never cancelled, so that a run ended by shutdown is
  // still written down.
  const RunStatus status = outcome ? RunStatus::kSucceeded : RunStatus::kFailed;
  IndexRun ended = run;
  ended.Status = status;
  // Formatted and parsed back so that the time in memory equals what writeEnd stores.
  ended.FinishedAt = core::ParseDBTime(core::FormatDBTime(env_.Now()));
  ended.Added = c.Added;
  ended.Updated = c.Updated;
  ended.Removed = c.Removed;
  ended.Unchanged = c.Unchanged;
  ended.Failed = c.Failed;
  ended.Error = outcome ? std::string() : outcome.error().Message();
  // Notes go in before the end so the run's problems exist once it is no longer shown as running.
  recordNotes(ctx.WithoutCancel(), run.ID, notes);
  recordEnd(ctx.WithoutCancel(), ended);
  if (!outcome) {
    core::log::Error("index run failed", {{"run_id", run.ID}, {"error", outcome.error()}});
  } else {
    core::log::Info("index run finished", {{"run_id", run.ID},
                                           {"added", c.Added},
                                           {"updated", c.Updated},
                                           {"removed", c.Removed},
                                           {"unchanged", c.Unchanged},
                                           {"failed", c.Failed}});
  }
  observer_.load()->IndexRunDone(obs::IndexRun{
      .Mode = std::string(Name(run.Mode)),
      .Trigger = std::string(Name(run.Trigger)),
      .Status = std::string(Name(status)),
      .Took = std::chrono::duration_cast<std::chrono::nanoseconds>(
          std::chrono::steady_clock::now() - started),
      .Added = c.Added,
      .Updated = c.Updated,
      .Removed = c.Removed,
      .Unchanged = c.Unchanged,
      .Failed = c.Failed,
  });
  // running_ is cleared last, after the end is written and the observer is told, so a new run
  // cannot begin while this one is still being closed.
  current_.store(nullptr);
  running_.store(false);
  return outcome;
}

void Indexer::recordNotes(const core::Context& ctx, int64_t run_id, SyncNotes& notes) {
  std::vector<queries::IndexProblemRow> rows;
  rows.reserve(notes.Notes.size());
  // Notes are moved out and then cleared, so the SyncNotes does not keep its copies.
  for (SyncNote& n : notes.Notes) {
    rows.push_back({0, run_id, std::move(n.Severity), std::move(n.Step), std::move(n.Path),
                    std::move(n.Message), std::move(n.DocKey), std::move(n.Product),
                    std::move(n.Version), std::move(n.LinkText), std::move(n.Target),
                    std::move(n.Resolved)});
  }
  notes.Notes.clear();
  queries::Insights pool(db_.GetPool());
  // The pages this run left alone keep the warnings the previous run had for them, unless what
  // they named has appeared since.
  if (!notes.Full) {
    auto before = pool.RunBefore(ctx, run_id);
    auto carried = before && *before ? pool.ListPageNotes(ctx, **before)
                                     : Result<std::vector<queries::IndexProblemRow>>();
    if (!carried) {
      core::log::Warn("reading the previous run's page warnings",
                      {{"run_id", run_id}, {"error", carried.error()}});
    } else {
      for (queries::IndexProblemRow& row : *carried) {
        // A page that this run produced fresh notes for keeps only those.
        if (notes.Renewed.contains(row.DocKey)) continue;
        if (notes.Walked) {
          // The pages walked in this run are in Keys; a carried note is dropped if its page no
          // longer exists, or if its link now leads to a page that does.
          if (!notes.Keys.contains(row.DocKey)) continue;
          if (row.Step == "link" && !row.Resolved.empty() && notes.Keys.contains(row.Resolved)) {
            continue;
          }
          if (row.Step == "asset" && !row.Resolved.empty()) {
            std::string_view rest = row.Resolved;
            // Resolved is "product/version/path": for "atlas/1.0/img/a.png" the skip is 5 + 3 + 2
            // = 10, and "img/a.png" is looked up as an asset.
            const size_t skip = row.Product.size() + row.Version.size() + 2;
            if (rest.size() > skip &&
                AssetExists(lib_, row.Product, row.Version, rest.substr(skip))) {
              continue;
            }
          }
        }
        // A carried note is filed under the new run, with its id left for the insert to assign.
        row.RunID = run_id;
        rows.push_back(std::move(row));
      }
    }
  }
  if (rows.empty()) return;
  // All notes go in one transaction: the first failed insert stops the loop, and nothing is
  // committed.
  auto tx = db_.Begin(ctx);
  Result<void> st;
  if (!tx) st = Fail(tx.error());
  if (st) {
    queries::Insights q(**tx);
    for (const queries::IndexProblemRow& row : rows) {
      st = q.InsertIndexProblem(ctx, row);
      if (!st) break;
    }
    if (st) st = (*tx)->Commit();
  }
  if (!st) {
    // A failure is logged and not returned, so the run's end is still recorded after it.
    core::log::Error("recording index run problems", {{"run_id", run_id}, {"error", st.error()}});
  }
}

Result<void> Indexer::writeEnd(const core::Context& ctx, const IndexRun& run) {
  return db_.Q().FinishIndexRun(
      ctx, {std::string(Name(run.Status)), core::FormatDBTime(*run.FinishedAt), run.Added,
            run.Updated, run.Removed, run.Unchanged, run.Failed, run.Error, run.ID});
}

void Indexer::recordEnd(const core::Context& ctx, const IndexRun& run) {
  auto finished = writeEnd(ctx, run);
  if (finished) return;
  core::log::Error("recording index run result", {{"run_id", run.ID}, {"error", finished.error()}});
  std::lock_guard lk(unrecordedMu_);
  // A failed end write is queued in memory, so Status shows the run's real outcome until
  // recordPending writes it.
  unrecorded_.push_back(run);
}

void Indexer::recordPending(const core::Context& ctx) {
  std::lock_guard lk(unrecordedMu_);
  // Oldest first, stopping at the first write that fails, so the queue keeps its order and the
  // rest wait for the next Status.
  while (!unrecorded_.empty()) {
    const IndexRun& run = unrecorded_.front();
    if (!writeEnd(ctx, run)) return;
    core::log::Info("recorded index run result",
                    {{"run_id", run.ID}, {"status", Name(run.Status)}});
    // Erasing from the front is done only after the write worked, so a run is never dropped
    // unwritten.
    unrecorded_.erase(unrecorded_.begin());
  }
}

Result<IndexRun> Indexer::Start(core::Context ctx, RunMode mode, RunTrigger trigger,
                                const Actor& by) {
  // Taken before begin, so the duration reported to the observer includes creating the run row.
  const auto started = std::chrono::steady_clock::now();
  auto run = begin(ctx, mode, trigger, by.ID);
  if (!run) return run;
  // Only runs started by an actor with an id are audited; scheduled runs pass an empty one.
  if (!by.ID.empty()) {
    (void)RecordAudit(ctx, db_, env_, by, kAuditIndexRunStart, fmt::format("index run {}", run->ID),
                      {{"mode", std::string(Name(mode))}, {"trigger", std::string(Name(trigger))}});
  }
  {
    std::lock_guard lk(wgMu_);
    // Counted before the thread exists, so a Wait that starts now already waits for this run.
    ++wgCount_;
  }
  auto done = [this] {
    std::lock_guard lk(wgMu_);
    if (--wgCount_ == 0) wgCv_.notify_all();
  };
  std::lock_guard lk(threadMu_);
  // The previous run thread has passed its last use of the run state; only its exit is left.
  if (runner_.joinable()) runner_.join();
  try {
    // ctx and the run are captured by value, so the thread does not depend on the caller's
    // objects.
    runner_ = std::jthread([this, ctx, r = *run, started, done] {
      (void)execute(ctx, r, started);
      done();
    });
  } catch (const std::exception& e) {
    // No thread for the run: record it as failed rather than leave it "running".
    core::Context failed = ctx.WithCancel();
    failed.Cancel();
    core::log::Error("starting index run thread", {{"run_id", run->ID}, {"error", e.what()}});
    (void)execute(failed, *run, started);
    // The count must drop even without a thread, or Wait would block for ever.
    done();
  }
  return run;
}

Result<Indexer::RunDone> Indexer::Run(core::Context ctx, RunMode mode, RunTrigger trigger,
                                      std::string_view user_id) {
  const auto started = std::chrono::steady_clock::now();
  auto run = begin(ctx, mode, trigger, user_id);
  if (!run) return Fail(run.error());
  Result<void> outcome = execute(ctx, *run, started);
  // The run and its outcome come back together, so a failed run still returns its record; only a
  // failed begin returns an error alone.
  return RunDone{std::move(*run), std::move(outcome)};
}

void Indexer::Schedule(core::Context ctx, std::chrono::nanoseconds interval) {
  // An interval of zero or less means no schedule at all.
  if (interval <= std::chrono::nanoseconds::zero()) return;
  auto next = env_.Steady() + interval;
  for (;;) {
    // A true return ends the loop; a wait that came back before the deadline waits again.
    if (env_.WaitFor(ctx, next - env_.Steady())) return;
    if (env_.Steady() < next) continue;
    auto run = Start(ctx, RunMode::kIncremental, RunTrigger::kSchedule, "");
    // A run already in progress is not an error here: that tick is simply skipped.
    if (!run && !run.error().Is(ErrIndexRunning)) {
      core::log::Error("scheduled index run failed to start", {{"error", run.error()}});
    }
    // Ticks that fell during the run are not made up.
    const auto now = env_.Steady();
    // Next moves on by whole intervals past now: with next at 10:00 and now 10:25 for a ten-minute
    // interval, next becomes 10:30, not 10:10 and 10:20.
    do {
      next += interval;
    } while (next <= now);
  }
}

Result<IndexStatus> Indexer::Status(const core::Context& ctx) {
  // A database that still refuses the write must not use up the caller's time for the reads.
  recordPending(ctx.WithTimeout(std::chrono::milliseconds(250)));
  auto runs = db_.Q().ListIndexRuns(ctx, 10);
  if (!runs) return Fail(Wrap(runs.error(), "list index runs"));
  auto documents = db_.Q().CountDocuments(ctx);
  if (!documents) return Fail(Wrap(documents.error(), "count documents"));
  IndexStatus s;
  s.Running = running_.load();
  s.Processed = processed_.load();
  s.Total = total_.load();
  s.Documents = *documents;
  if (auto current = current_.load()) s.Current = *current;
  std::vector<IndexRun> unrecorded;
  {
    std::lock_guard lk(unrecordedMu_);
    // A copy, so the lock is not held while the rows are built.
    unrecorded = unrecorded_;
  }
  s.Recent.reserve(runs->size());
  for (const queries::IndexRun& row : *runs) {
    IndexRun r = RunFromRow(row);
    for (const IndexRun& u : unrecorded) {
      // A queued end replaces a row only while the table still says running; once the write lands,
      // the table row is used.
      if (u.ID == r.ID && r.Status == RunStatus::kRunning) r = u;
    }
    s.Recent.push_back(std::move(r));
    // Last is the first run in listing order that is not running.
    if (!s.Last && s.Recent.back().Status != RunStatus::kRunning) s.Last = s.Recent.back();
  }
  return s;
}

void Indexer::Wait() {
  std::unique_lock lk(wgMu_);
  // Returns once no run started through Start is still counted, including one whose thread could
  // not start.
  wgCv_.wait(lk, [this] { return wgCount_ == 0; });
}

}  // namespace tessary::services
