// Document synchronisation, the body of an index run: brings the search index and the
// "documents" table in step with the docs tree.
//
// The tree is walked and compared with the recorded rows; files whose size, modification time and
// book match their row are left alone without being read; new and changed files are parsed on
// parallel workers and written to the index and the table in flushes (the index batch first, then
// the rows in one transaction); files that vanished are removed in chunks. An incremental run that
// finds the index and the table disagreeing in size rebuilds everything.
//
// Internal to the Indexer; one synchronisation at a time per index and table.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "core/context.h"
#include "core/env.h"
#include "core/error.h"
#include "docs/catalog.h"
#include "docs/library.h"
#include "search/index.h"
#include "services/db/db.h"
#include "services/runs.h"
#include "services/util.h"

namespace tessary::services {

// What a synchronisation did with the files.
struct SyncCounters {
  int64_t Added = 0;      // new files indexed
  int64_t Updated = 0;    // changed files re-indexed
  int64_t Removed = 0;    // vanished files removed
  int64_t Unchanged = 0;  // left alone, or only their row refreshed (time changed, bytes equal)
  int64_t Failed = 0;     // unreadable files
};

struct SyncEnv {
  db::DB& DB;
  docs::Library& Lib;
  search::Index& Idx;
  int Workers = 1;                  // parse workers
  std::atomic<int64_t>& Processed;  // shared with Status readers
  std::atomic<int64_t>& Total;
  // Publishes a freshly loaded catalog as the current one.
  std::function<void(std::shared_ptr<const docs::Catalog>)> Publish;
  core::Env& Env = core::SystemEnv();    // the clock of the rows' "indexed_at"
  size_t FlushResults = 500;             // flush after this many results ...
  size_t FlushBytes = size_t{16} << 20;  // ... or this much body text
  size_t RemovalChunk = 500;             // keys removed per batch and transaction
};

// Synchronises in `mode`, filling `counters` as it goes. Errors: "load
// catalog: ...", the index's reset and apply errors unchanged, "clear document states: ...", "list
// document states: ...", "scan documents: ...", "begin document state tx: ...", "record document
// state: ...", "commit document states: ...", "begin removal tx: ...", "delete document state:
// ...", "commit removal: ...", and the context's error when it ends.
Result<void> Synchronize(const core::Context& ctx, RunMode mode, SyncEnv& env,
                         SyncCounters& counters);

}  // namespace tessary::services
