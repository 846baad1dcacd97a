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
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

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

// Something a run could not do (Severity "error": a file it could not read or parse) or found
// amiss (Severity "warning"). Steps: "read", "parse" (errors); "walk" (a file passed over),
// "toc" (a toc entry naming no page), "title" (a page without a title), "link" (a link to no page
// of the version), "asset" (an image or file that is not there) (warnings).
struct SyncNote {
  std::string Severity;
  std::string Step;
  std::string Path;  // below the docs directory; a page's key for the page's own notes
  std::string Message;
  std::string DocKey;  // the page a "title", "link" or "asset" note belongs to
  std::string Product;
  std::string Version;
  std::string LinkText;  // "link" and "asset": the link's text or the image's alternative text
  std::string Target;    // as written
  std::string Resolved;  // the page key or asset path (product/version/path) it leads to
};

// What a synchronisation found besides its counters.
struct SyncNotes {
  std::vector<SyncNote> Notes;
  // The pages whose own notes this run decided anew (parsed, failed or removed); the notes of
  // the others stay as the previous run found them.
  std::unordered_set<std::string> Renewed;
  // Every document key of the tree, once the walk has finished (Walked).
  std::unordered_set<std::string> Keys;
  bool Walked = false;
  bool Full = false;  // every page was parsed anew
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
  SyncNotes* Notes = nullptr;            // filled when given
};

// Whether the asset `path` (below the version directory) is there to be served.
bool AssetExists(const docs::Library& lib, std::string_view product, std::string_view version,
                 std::string_view path);

// Synchronises in `mode`, filling `counters` as it goes. Errors: "load
// catalog: ...", the index's reset and apply errors unchanged, "clear document states: ...", "list
// document states: ...", "scan documents: ...", "begin document state tx: ...", "record document
// state: ...", "commit document states: ...", "begin removal tx: ...", "delete document state:
// ...", "commit removal: ...", and the context's error when it ends.
Result<void> Synchronize(const core::Context& ctx, RunMode mode, SyncEnv& env,
                         SyncCounters& counters);

}  // namespace tessary::services
