/*
 * Builds the index gauges anew at each scrape from a Source and the index directory, and hands
 * them to the registry as families. Collect asks the Source for the document count, the index
 * status and the statistics. The two context-bound reads share one deadline. When a read fails, it
 * only drops the gauges that depend on it and logs a warning, so the count and size still appear.
 * The index size comes from a directory walk whose total is cached under the mutex.
 */
#include "metrics/collector.h"

#include <filesystem>

#include "core/log.h"

namespace tessary::metrics {

namespace {

obs::Family gauge(std::string name, std::string help) {
  return {std::move(name), std::move(help), "gauge", {}};
}

void one(std::vector<obs::Family>& out, std::string name, std::string help, double v) {
  auto f = gauge(std::move(name), std::move(help));
  f.samples.push_back({"", {}, v});
  out.push_back(std::move(f));
}

}  // namespace

Collector::Collector(Source& src, std::string indexDir,
                     std::function<std::optional<double>()> lastRunSeconds,
                     std::chrono::milliseconds storeLimit)
    : src_(src),
      indexDir_(std::move(indexDir)),
      lastRunSeconds_(std::move(lastRunSeconds)),
      storeLimit_(storeLimit) {}

// The mutex is held for the whole walk, so a second scrape waits and then gets the fresh total.
// For example, a walk at time t serves every scrape until t+30s, and the next scrape after that
// walks again.
uint64_t Collector::indexSize() {
  namespace fs = std::filesystem;
  std::lock_guard lock(mu_);
  auto now = std::chrono::steady_clock::now();
  if (sizeAt_ && now - *sizeAt_ < std::chrono::seconds(30)) return sizeSize_;
  uint64_t sum = 0;
  std::error_code ec;
  // Errors go through error codes, never exceptions. A missing directory sets ec, which skips the
  // loop and caches a size of 0.
  fs::recursive_directory_iterator it(indexDir_, fs::directory_options::skip_permission_denied, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code e;
    auto st = it->symlink_status(e);
    // Directories and symlinks are skipped, and symlink_status keeps links from being followed. An
    // entry whose status or size cannot be read adds nothing.
    if (e || fs::is_directory(st) || fs::is_symlink(st)) continue;
    auto size = it->file_size(e);
    if (!e) sum += size;
  }
  sizeSize_ = sum;
  sizeAt_ = now;
  return sum;
}

void Collector::Collect(std::vector<obs::Family>& out) {
  // One deadline is created before both Status and Stats, so together they take at most
  // storeLimit_, not storeLimit_ each.
  core::Context ctx = core::Context::Background().WithTimeout(storeLimit_);

  if (auto n = src_.IndexCount(); n) {
    one(out, "tessary_index_documents", "Documents in the search index.", static_cast<double>(*n));
  }
  one(out, "tessary_index_size_bytes", "Size of the search index on disk.",
      static_cast<double>(indexSize()));

  if (auto st = src_.Status(ctx); !st) {
    core::log::Warn("metrics: reading the index status", {{"error", st.error()}});
  } else {
    one(out, "tessary_index_running", "1 while an index run is in progress.", st->Running ? 1 : 0);
    if (st->Last && st->Last->FinishedAt) {
      const auto& last = *st->Last;
      // The cast to whole seconds drops any fraction of the end time.
      double finished = static_cast<double>(
          std::chrono::duration_cast<std::chrono::seconds>(last.FinishedAt->time_since_epoch())
              .count());
      one(out, "tessary_index_last_run_timestamp_seconds",
          "When the last finished index run ended, as a Unix time.", finished);
      // The callback's value wins when it has one. Otherwise the recorded times are subtracted;
      // for example, started 1000 s and finished 1004 s gives 4.
      std::optional<double> took = lastRunSeconds_ ? lastRunSeconds_() : std::nullopt;
      if (!took) took = std::chrono::duration<double>(*last.FinishedAt - last.StartedAt).count();
      one(out, "tessary_index_last_run_duration_seconds",
          "Duration of the last finished index run.", *took);
      one(out, "tessary_index_last_run_success",
          "1 if the last finished index run succeeded, 0 if it failed.",
          last.Status == services::RunStatus::kSucceeded ? 1 : 0);
      auto docs = gauge("tessary_index_last_run_documents",
                        "Documents handled by the last finished index run, by kind.");
      // All five kinds get a sample, including zero counts, so every series appears after any
      // finished run.
      for (auto [kind, n] :
           {std::pair{"added", last.Added}, std::pair{"updated", last.Updated},
            std::pair{"removed", last.Removed}, std::pair{"unchanged", last.Unchanged},
            std::pair{"failed", last.Failed}}) {
        docs.samples.push_back({"", {{"kind", kind}}, static_cast<double>(n)});
      }
      out.push_back(std::move(docs));
    }
  }

  if (auto stats = src_.Stats(ctx); !stats) {
    core::log::Warn("metrics: reading the statistics", {{"error", stats.error()}});
  } else {
    auto byVersion =
        gauge("tessary_index_documents_by_version", "Indexed documents per product version.");
    for (const auto& row : stats->DocumentsByVersion) {
      byVersion.samples.push_back({"",
                                   {{"product", row.Product}, {"version", row.Version}},
                                   static_cast<double>(row.Documents)});
    }
    out.push_back(std::move(byVersion));
    auto codes =
        gauge("tessary_guest_codes", "Guest access codes by state (active, expired, revoked).");
    for (const auto& [state, n] : stats->GuestCodes) {
      codes.samples.push_back({"", {{"state", state}}, static_cast<double>(n)});
    }
    out.push_back(std::move(codes));
    one(out, "tessary_sessions_active", "Sessions that have not expired.",
        static_cast<double>(stats->ActiveSessions));
  }
}

}  // namespace tessary::metrics
