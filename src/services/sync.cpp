#include "services/sync.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/channel.h"
#include "core/crypto.h"
#include "core/log.h"
#include "core/strings.h"
#include "core/timefmt.h"
#include "docs/document.h"
#include "docs/render.h"
#include "docs/versions.h"
#include "services/queries/queries.h"

namespace tessary::services {

namespace {

struct indexJob {
  docs::Entry entry;
  std::optional<queries::DocumentState> known;
};

struct indexResult {
  docs::Entry entry;
  search::Doc doc;
  std::string hash;
  std::string book;
  bool touchOnly = false;
  bool isNew = false;
  std::optional<Error> err;
  std::string errStep;          // "read" or "parse" with err
  std::vector<SyncNote> notes;  // the page's own warnings (not for touchOnly results)
  // The document analysed for the index on the worker (not for touchOnly results), or the
  // error of that analysis, which fails the run as a failed batch does.
  std::optional<search::PreparedDoc> prepared;
  std::optional<Error> prepareErr;
  size_t bodyBytes = 0;
};

// What a flush writes to the table for one result.
struct pendingRow {
  docs::Entry entry;
  std::string book;
  std::string title;
  std::string hash;
};

int64_t unixNanos(core::Time t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

// What a worker needs beside the job to judge a page's links: the document keys of the tree and
// the assets already looked up by this worker.
struct linkCheck {
  const std::unordered_set<std::string>* keys = nullptr;  // null: links are not checked
  std::unordered_map<std::string, bool> assets;
};

SyncNote pageNote(const docs::Entry& e, std::string_view step, std::string message) {
  SyncNote n;
  n.Severity = "warning";
  n.Step = std::string(step);
  n.Path = e.Key();
  n.Message = std::move(message);
  n.DocKey = e.Key();
  n.Product = e.Product;
  n.Version = e.Version;
  return n;
}

// Notes the links and images of the page that lead to no page or asset of its version.
void checkLinks(const docs::Library& lib, const docs::Entry& e,
                const std::vector<docs::WrittenLink>& links, linkCheck& check,
                std::vector<SyncNote>& notes) {
  using Kind = docs::LinkTarget::Kind;
  for (const docs::WrittenLink& l : links) {
    docs::LinkTarget t = docs::ResolveLink(l.Ref, e);
    std::string_view step;
    std::string message;
    std::string resolved;
    switch (t.kind) {
      case Kind::kOther:
      case Kind::kEmpty:
        continue;
      case Kind::kAbove:
        step = l.Image ? "asset" : "link";
        message = "leads outside its version";
        break;
      case Kind::kPage:
        resolved = e.Product + "/" + e.Version + "/" + t.Path;
        if (check.keys->contains(resolved)) continue;
        step = "link";
        message = "no such page";
        break;
      case Kind::kAsset: {
        resolved = e.Product + "/" + e.Version + "/" + t.Path;
        auto [it, fresh] = check.assets.try_emplace(resolved, false);
        if (fresh) it->second = AssetExists(lib, e.Product, e.Version, t.Path);
        if (it->second) continue;
        step = "asset";
        message = "missing asset";
        break;
      }
    }
    SyncNote n = pageNote(e, step, std::move(message));
    n.LinkText = l.Text;
    n.Target = l.Ref;
    n.Resolved = std::move(resolved);
    notes.push_back(std::move(n));
  }
}

indexResult parseJob(const docs::Library& lib, const docs::Catalog& catalog, indexJob job,
                     linkCheck& check) {
  indexResult r;
  r.isNew = !job.known.has_value();
  r.entry = job.entry;
  auto raw = lib.Read(job.entry.Product, job.entry.Version, job.entry.Slug);
  if (!raw) {
    r.err = raw.error();
    r.errStep = "read";
    return r;
  }
  r.entry = raw->Entry;
  r.hash = core::HexEncode(core::SHA256(raw->Data));
  r.book = catalog.BookOf(r.entry.Product, r.entry.Version, r.entry.Slug);
  try {
    r.doc.Key = r.entry.Key();
    r.doc.Product = r.entry.Product;
    r.doc.Version = r.entry.Version;
    r.doc.Book = r.book;
    r.doc.Slug = r.entry.Slug;
    // Unchanged content needs its title only; new content is parsed once for title and text.
    if (job.known && job.known->ContentHash == r.hash && job.known->Book == r.book) {
      r.doc.Title = docs::Parse(r.entry, raw->Data).Title;
      r.touchOnly = true;
      return r;
    }
    docs::ParsedPage page = docs::ParseAndExtract(r.entry, raw->Data);
    raw->Data = std::string();
    if (check.keys != nullptr) {
      if (page.Doc.Untitled) {
        r.notes.push_back(pageNote(
            r.entry, "title", fmt::format("no title: shown as {}", core::Quote(page.Doc.Title))));
      }
      checkLinks(lib, r.entry, page.Links, check, r.notes);
    }
    r.doc.Title = std::move(page.Doc.Title);
    r.doc.Body = std::move(page.Text.Text);
    r.doc.Headings = std::move(page.Text.Headings);
    r.bodyBytes = r.doc.Body.size();
    if (auto prepared = search::Prepare(r.doc)) {
      r.prepared = std::move(*prepared);
    } else {
      r.prepareErr = prepared.error();
    }
    r.doc.Body = std::string();
    r.doc.Headings = std::string();
  } catch (const std::exception& e) {
    // A page the parser cannot handle counts as failed; it must not end the process.
    r.err = core::Errorf("parse {}: {}", r.entry.Key(), e.what());
    r.errStep = "parse";
    r.notes.clear();
  }
  return r;
}

class Synchronizer {
 public:
  Synchronizer(const core::Context& ctx, SyncEnv& env, SyncCounters& c)
      : ctx_(ctx), env_(env), c_(c) {}

  Result<void> run(RunMode mode);

 private:
  Result<void> processJobs(std::vector<indexJob> jobs);
  Result<void> flush(search::Batch& batch, std::vector<pendingRow>& pending, size_t& bytes);
  Result<void> removeAll(std::vector<std::string> keys);

  core::Time now() const { return env_.Env.Now(); }

  // Notes a toc entry that names no page of the tree.
  void checkTOC();
  void note(SyncNote n) {
    if (env_.Notes != nullptr) env_.Notes->Notes.push_back(std::move(n));
  }
  void renewed(const std::string& key) {
    if (env_.Notes != nullptr) env_.Notes->Renewed.insert(key);
  }

  const core::Context& ctx_;
  SyncEnv& env_;
  SyncCounters& c_;
  std::shared_ptr<const docs::Catalog> catalog_;
  std::unordered_set<std::string> keys_;  // the document keys of the tree, when notes are kept
};

Result<void> Synchronizer::run(RunMode mode) {
  // A tree replaced or removed under the open handle would be read as it was (or as empty, and
  // every page removed from the index): refuse the run instead.
  if (auto st = env_.Lib.CheckRoot(); !st) return Fail(Wrap(st.error(), "check docs directory"));
  auto catalog = env_.Lib.LoadCatalog();
  if (!catalog) return Fail(Wrap(catalog.error(), "load catalog"));
  catalog_ = *catalog;
  if (env_.Publish) env_.Publish(catalog_);
  // A version status file that cannot be used fails that file, not the run: the version counts
  // as a release meanwhile.
  for (const docs::Product& p : catalog_->Products()) {
    for (const docs::Version& v : p.Versions) {
      if (v.StatusError.empty()) continue;
      ++c_.Failed;
      core::log::Warn("reading version status failed",
                      {{"key", p.Name + "/" + v.Name + "/" + std::string(docs::kVersionStatusFile)},
                       {"error", v.StatusError}});
    }
  }

  // An index left unusable by an earlier failure (a failed write, a directory removed or
  // damaged) is reopened or rebuilt here, so that one failure never outlasts the next run. A new,
  // empty index needs every page again.
  auto recovered = env_.Idx.Recover();
  if (!recovered) return Fail(recovered.error());
  bool full = mode == RunMode::kFull || *recovered;
  if (!full) {
    auto indexed = env_.Idx.Count();
    auto recorded = env_.DB.Q().CountDocuments(ctx_);
    if (indexed && recorded && static_cast<int64_t>(*indexed) != *recorded) {
      core::log::Warn("search index and document records disagree, doing a full rebuild",
                      {{"indexed", *indexed}, {"recorded", *recorded}});
      full = true;
    }
  }
  if (full) {
    if (env_.Notes != nullptr) env_.Notes->Full = true;
    if (auto st = env_.Idx.Reset(); !st) return st;
    if (auto st = env_.DB.Q().DeleteAllDocuments(ctx_); !st) {
      return Fail(Wrap(st.error(), "clear document states"));
    }
  }

  auto rows = env_.DB.Q().ListDocumentStates(ctx_);
  if (!rows) return Fail(Wrap(rows.error(), "list document states"));
  std::unordered_map<std::string, queries::DocumentState> known;
  known.reserve(rows->size());
  for (auto& row : *rows) {
    std::string key = row.Key;
    known.emplace(std::move(key), std::move(row));
  }
  rows->clear();

  // The walk lists every document file. Files of one key (a.md beside a.html) are one document,
  // synchronised once, from the file that reading serves.
  std::vector<docs::Entry> entries;
  std::unordered_map<std::string, size_t> firstOf;  // key -> its place in entries
  std::vector<size_t> listedTwice;
  auto walked = env_.Lib.Walk(
      [&](const docs::Entry& e) -> Result<void> {
        if (auto err = ctx_.Err()) return Fail(*err);
        auto [it, fresh] = firstOf.try_emplace(e.Key(), entries.size());
        if (fresh) {
          entries.push_back(e);
        } else {
          listedTwice.push_back(it->second);
        }
        return {};
      },
      [&](const docs::Library::Skipped& skipped) {
        note({.Severity = "warning",
              .Step = "walk",
              .Path = skipped.Path,
              .Message = "skipped: " + std::string(skipped.Reason)});
      });
  if (!walked) {
    if (auto err = ctx_.Err()) return Fail(*err);
    return Fail(Wrap(walked.error(), "scan documents"));
  }
  if (env_.Notes != nullptr) {
    keys_.reserve(firstOf.size());
    for (auto& [key, _] : firstOf) keys_.insert(key);
    checkTOC();
  }
  firstOf.clear();
  for (size_t i : listedTwice) {
    docs::Entry& e = entries[i];
    // When no file is served (ErrDocNotFound), the first listed one stands and its read fails.
    if (auto served = env_.Lib.Served(e.Product, e.Version, e.Slug)) e = std::move(*served);
  }

  std::vector<indexJob> jobs;
  for (docs::Entry& e : entries) {
    std::optional<queries::DocumentState> row;
    if (auto it = known.find(e.Key()); it != known.end()) {
      row = std::move(it->second);
      known.erase(it);
    }
    if (row && row->Size == e.Size && row->MtimeNs == unixNanos(e.ModTime) &&
        row->Book == catalog_->BookOf(e.Product, e.Version, e.Slug)) {
      ++c_.Unchanged;
      continue;
    }
    jobs.push_back({std::move(e), std::move(row)});
  }
  entries.clear();

  std::vector<std::string> removals;
  removals.reserve(known.size());
  for (auto& [key, row] : known) {
    removals.push_back(key);
    renewed(key);
  }
  known.clear();

  env_.Total.store(static_cast<int64_t>(jobs.size() + removals.size()));
  if (auto st = processJobs(std::move(jobs)); !st) return st;
  if (env_.Notes != nullptr) {
    env_.Notes->Keys = std::move(keys_);
    env_.Notes->Walked = true;
  }
  return removeAll(std::move(removals));
}

void Synchronizer::checkTOC() {
  for (const docs::Product& p : catalog_->Products()) {
    for (const docs::Version& v : p.Versions) {
      for (const docs::Book& b : v.Books) {
        const std::string file = b.ID == "main" ? "toc.json" : "toc-" + b.ID + ".json";
        for (const docs::TOCItem& item : b.Items) {
          if (item.Slug.empty()) continue;
          if (keys_.contains(p.Name + "/" + v.Name + "/" + item.Slug)) continue;
          note({.Severity = "warning",
                .Step = "toc",
                .Path = p.Name + "/" + v.Name + "/" + file,
                .Message = fmt::format("entry {} names no page", core::Quote(item.Slug)),
                .Product = p.Name,
                .Version = v.Name,
                .Target = item.Slug});
        }
      }
    }
  }
}

Result<void> Synchronizer::processJobs(std::vector<indexJob> jobs) {
  if (jobs.empty()) return {};
  core::Context work = ctx_.WithCancel();
  const size_t workers = std::max<size_t>(
      1, std::min<size_t>(static_cast<size_t>(std::max(env_.Workers, 1)), jobs.size()));
  core::Channel<indexJob> jobQueue(0, work);
  core::Channel<indexResult> results(2 * workers, work);
  std::atomic<size_t> live{workers};
  const docs::Catalog& catalog = *catalog_;
  const size_t reserve = std::min(env_.FlushResults, jobs.size());

  std::vector<std::jthread> threads;
  threads.reserve(workers + 1);
  // However this function is left (an exception included), the feeder and the workers are told
  // to stop before they are joined: they wait on `work`, which nothing else would end.
  struct StopWorkers {
    core::Context& work;
    std::vector<std::jthread>& threads;
    ~StopWorkers() {
      work.Cancel();
      threads.clear();  // joins
    }
  } stopWorkers{work, threads};
  threads.emplace_back([&] {
    for (indexJob& job : jobs) {
      if (!jobQueue.Send(std::move(job))) break;
    }
    jobQueue.Close();
  });
  const std::unordered_set<std::string>* keys = env_.Notes != nullptr ? &keys_ : nullptr;
  for (size_t i = 0; i < workers; ++i) {
    threads.emplace_back([&, keys] {
      linkCheck check{keys, {}};
      while (auto job = jobQueue.Recv(/*observeCtx=*/true)) {
        if (!results.Send(parseJob(env_.Lib, catalog, std::move(*job), check))) break;
      }
      // The last worker out closes the results.
      if (live.fetch_sub(1) == 1) results.Close();
    });
  }

  search::Batch batch = env_.Idx.NewBatch();
  std::vector<pendingRow> pending;
  pending.reserve(reserve);
  size_t bytes = 0;
  Result<void> outcome;
  while (auto r = results.Recv(/*observeCtx=*/false)) {
    if (r->err) {
      ++c_.Failed;
      env_.Processed.fetch_add(1);
      core::log::Warn("indexing document failed", {{"key", r->entry.Key()}, {"error", *r->err}});
      renewed(r->entry.Key());
      note({.Severity = "error",
            .Step = r->errStep,
            .Path = r->entry.Key(),
            .Message = r->err->Message(),
            .Product = r->entry.Product,
            .Version = r->entry.Version});
      continue;
    }
    if (!r->touchOnly) {
      renewed(r->entry.Key());
      for (SyncNote& n : r->notes) note(std::move(n));
    }
    if (r->touchOnly) {
      ++c_.Unchanged;
    } else if (r->isNew) {
      ++c_.Added;
    } else {
      ++c_.Updated;
    }
    if (!r->touchOnly) {
      auto st = r->prepareErr ? Fail(*r->prepareErr) : batch.Add(std::move(*r->prepared));
      if (!st) {
        outcome = st;
        break;
      }
      bytes += r->bodyBytes;
    }
    pending.push_back(
        {std::move(r->entry), std::move(r->book), std::move(r->doc.Title), std::move(r->hash)});
    if (pending.size() >= env_.FlushResults || bytes >= env_.FlushBytes) {
      if (auto st = flush(batch, pending, bytes); !st) {
        outcome = st;
        break;
      }
    }
  }
  if (outcome) {
    if (auto err = work.Err()) {
      outcome = Fail(*err);  // cancelled: what is pending is not written
    } else {
      outcome = flush(batch, pending, bytes);
    }
  }
  return outcome;  // stopWorkers stops and joins the feeder and the workers
}

Result<void> Synchronizer::flush(search::Batch& batch, std::vector<pendingRow>& pending,
                                 size_t& bytes) {
  if (pending.empty()) return {};
  if (auto st = batch.Apply(); !st) return st;
  auto tx = env_.DB.Begin(ctx_);
  if (!tx) return Fail(Wrap(tx.error(), "begin document state tx"));
  // Leaving without a Commit rolls the transaction back.
  queries::Queries q(**tx);
  const std::string indexedAt = core::FormatDBTime(now());
  for (const pendingRow& p : pending) {
    auto st = q.UpsertDocument(
        ctx_, {p.entry.Key(), p.entry.Product, p.entry.Version, p.entry.Slug, p.book, p.title,
               p.entry.Size, unixNanos(p.entry.ModTime), p.hash, indexedAt});
    if (!st) return Fail(Wrap(st.error(), "record document state"));
  }
  if (auto st = (*tx)->Commit(); !st) return Fail(Wrap(st.error(), "commit document states"));
  env_.Processed.fetch_add(static_cast<int64_t>(pending.size()));
  pending.clear();
  bytes = 0;
  return {};
}

Result<void> Synchronizer::removeAll(std::vector<std::string> keys) {
  const size_t chunk = std::max<size_t>(1, env_.RemovalChunk);
  for (size_t from = 0; from < keys.size(); from += chunk) {
    if (auto err = ctx_.Err()) return Fail(*err);
    const size_t to = std::min(keys.size(), from + chunk);
    search::Batch batch = env_.Idx.NewBatch();
    for (size_t i = from; i < to; ++i) batch.Delete(keys[i]);
    if (auto st = batch.Apply(); !st) return st;
    auto tx = env_.DB.Begin(ctx_);
    if (!tx) return Fail(Wrap(tx.error(), "begin removal tx"));
    queries::Queries q(**tx);
    for (size_t i = from; i < to; ++i) {
      if (auto st = q.DeleteDocument(ctx_, keys[i]); !st) {
        return Fail(Wrap(st.error(), "delete document state"));
      }
    }
    if (auto st = (*tx)->Commit(); !st) return Fail(Wrap(st.error(), "commit removal"));
    c_.Removed += static_cast<int64_t>(to - from);
    env_.Processed.fetch_add(static_cast<int64_t>(to - from));
  }
  return {};
}

}  // namespace

bool AssetExists(const docs::Library& lib, std::string_view product, std::string_view version,
                 std::string_view path) {
  return lib.OpenAsset(product, version, path).has_value();
}

Result<void> Synchronize(const core::Context& ctx, RunMode mode, SyncEnv& env,
                         SyncCounters& counters) {
  Synchronizer s(ctx, env, counters);
  return s.run(mode);
}

}  // namespace tessary::services
