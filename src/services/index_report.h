// IndexReport: what the index runs recorded beside their counts, for the administrators: the
// files a run could not read or parse and the warnings it found (IndexRunProblems), when the
// index was last built without a failed file, and the links and images of the pages that lead
// nowhere (BrokenLinks).
//
//   IndexReport report(db);
//   auto newest = report.Problems(ctx, 0, 50, 0);   // the newest finished run
//   auto links = report.BrokenLinks(ctx, 50, 0);
//
// Reads only; the Indexer writes the records at the end of each run. Safe for concurrent use.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "core/timefmt.h"
#include "services/db/db.h"
#include "services/indexer.h"

namespace tessary::services {

// One thing a run could not do ("error") or found amiss ("warning").
struct IndexProblem {
  int64_t ID = 0;
  std::string Severity;  // "error" or "warning"
  std::string Step;      // "read", "parse", "walk", "toc", "title" or "asset"
  std::string Path;      // below the docs directory, or the page's key
  std::string Message;
};

// The problems of one run, one page of them: errors first.
struct IndexRunProblems {
  IndexRun Run;
  int64_t Errors = 0;
  int64_t Warnings = 0;
  std::vector<IndexProblem> Problems;
  int64_t Limit = 0;
  int64_t Offset = 0;
  std::optional<int64_t> Earlier;  // the run before this one
  std::optional<int64_t> Later;    // the run after it
};

// A link or image of a page that leads to no page or asset of its version.
struct BrokenLink {
  std::string Product;
  std::string Version;
  std::string Page;      // the linking page's slug
  std::string Kind;      // "page" (a link to a page) or "asset" (an image or file)
  std::string Text;      // the link's text or the image's alternative text
  std::string Target;    // as written in the page
  std::string Resolved;  // what it leads to (product/version/path), "" when outside its version
  std::string Message;
};

struct BrokenLinkCount {
  std::string Product;
  std::string Version;
  std::string Name;  // the page's slug (by page) or the resolved target (by target)
  int64_t Links = 0;
};

struct VersionLinkCount {
  std::string Product;
  std::string Version;
  int64_t Links = 0;
  int64_t Pages = 0;  // pages with at least one
};

// The broken links the newest finished run found.
struct BrokenLinkReport {
  std::optional<IndexRun> Run;  // absent before the first run
  int64_t Total = 0;
  std::vector<VersionLinkCount> Versions;
  std::vector<BrokenLinkCount> ByPage;    // most first
  std::vector<BrokenLinkCount> ByTarget;  // most first
  std::vector<BrokenLink> Links;          // one page of them, by version and page
  int64_t Limit = 0;
  int64_t Offset = 0;
};

class IndexReport {
 public:
  explicit IndexReport(db::DB& db) : db_(db) {}

  // The problems of the run `run_id`, or of the newest finished run when it is 0 (ErrNotFound
  // when there is none, or no such run). `limit` is clamped to 1..500, `offset` to 0 and more.
  Result<IndexRunProblems> Problems(const core::Context& ctx, int64_t run_id, int64_t limit,
                                    int64_t offset);
  // When the newest run that succeeded without a failed file finished; nullopt when none did.
  Result<std::optional<core::Time>> LastCleanRun(const core::Context& ctx);
  // The broken links of the newest finished run (limit and offset as for Problems).
  Result<BrokenLinkReport> BrokenLinks(const core::Context& ctx, int64_t limit, int64_t offset);

 private:
  db::DB& db_;
};

}  // namespace tessary::services
