/*
 * Builds the health reports served by the app. App::health runs the database, index, indexing and
 * docs checks and then the registered extra checks, all under one 2-second deadline. overallStatus
 * folds them into a single status, and reportJSON writes the result. handleHealth also logs each
 * check that starts or stops failing and answers 503 when the report is unhealthy. handleLive is a
 * lighter report that does not touch the database and fails only on an unavailable index, a
 * replaced docs root or a dead watcher. checkURL turns a listen address into a loopback URL of
 * either endpoint.
 */
#include "app/health.h"

#include <nlohmann/json.hpp>

#include "app/app.h"
#include "core/duration.h"
#include "core/log.h"
#include "core/version.h"
#include "metrics/metrics.h"
#include "search/index.h"
#include "services/db/db.h"
#include "services/errors.h"
#include "watch/supervisor.h"

namespace tessary::app {

namespace {

constexpr std::string_view kIndexUnavailable = "the search index is not available";
constexpr std::string_view kDocsUnreadable = "the documentation directory cannot be read";
constexpr std::string_view kDocsReplaced =
    "the documentation directory was replaced; a restart serves the new one";

}  // namespace

// An unreadable status gives degraded, not failed. A run started 31 minutes ago is degraded, and
// one started 10 minutes ago is ok. A failed last run counts only when no run is going on, so a
// new run hides it.
Check evalIndexing(const services::IndexStatus& status, bool statusRead, core::Time now) {
  if (!statusRead) return {"degraded", "not checked: the database does not answer"};
  if (status.Running) {
    if (status.Current && now - status.Current->StartedAt > std::chrono::minutes(30)) {
      return {"degraded", "an index run has been going on for more than 30 minutes"};
    }
    return {"ok", "an index run is in progress"};
  }
  if (status.Last && status.Last->Status == services::RunStatus::kFailed) {
    return {"degraded", "the last index run failed"};
  }
  return {"ok", ""};
}

// The first failed check returns unhealthy at once, while a degraded one only lowers "ok". For
// example, ok, degraded and failed together give unhealthy.
std::string overallStatus(const std::map<std::string, Check>& checks) {
  std::string overall = "ok";
  for (const auto& [name, c] : checks) {
    if (c.Status == "failed") return "unhealthy";
    if (c.Status == "degraded") overall = "degraded";
  }
  return overall;
}

// The checks come from a std::map, so they appear in name order; a check with an empty message has
// no "message" key.
std::string reportJSON(const HealthReport& report) {
  nlohmann::ordered_json checks = nlohmann::ordered_json::object();
  for (const auto& [name, c] : report.Checks) {
    nlohmann::ordered_json j{{"status", c.Status}};
    if (!c.Message.empty()) j["message"] = c.Message;
    checks[name] = j;
  }
  nlohmann::ordered_json j{{"status", report.Status},
                           {"version", report.Version},
                           {"uptimeSeconds", report.UptimeSeconds},
                           {"checks", checks}};
  return j.dump() + "\n";
}

std::string checkURL(const std::string& listenAddr, bool live) {
  std::string addr = listenAddr.empty() ? ":8080" : listenAddr;
  std::string host, port;
  if (addr.starts_with("[")) {
    auto close = addr.find(']');
    host = addr.substr(1, close == std::string::npos ? std::string::npos : close - 1);
    if (close != std::string::npos && close + 1 < addr.size() && addr[close + 1] == ':') {
      port = addr.substr(close + 2);
    }
  } else {
    auto colon = addr.rfind(':');
    host = colon == std::string::npos ? addr : addr.substr(0, colon);
    port = colon == std::string::npos ? "" : addr.substr(colon + 1);
  }
  if (port.empty()) port = "8080";
  if (host.empty() || host == "0.0.0.0") host = "127.0.0.1";
  if (host == "::") host = "::1";
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  return "http://" + host + ":" + port + (live ? "/livez" : "/healthz");
}

// Both outcomes are "failed" and differ only in their message. `replaced` is only ever set, never
// cleared, so the caller starts it at false.
Check App::docsCheck(bool* replaced) {
  auto st = lib_->CheckRoot();
  if (st) return {"ok", ""};
  if (st.error().Is(docs::ErrRootReplaced)) {
    if (replaced) *replaced = true;
    return {"failed", std::string(kDocsReplaced)};
  }
  return {"failed", std::string(kDocsUnreadable)};
}

HealthReport App::health(const core::Context& requestCtx) {
  // One deadline over every check.
  core::Context ctx = requestCtx.WithTimeout(std::chrono::seconds(2));
  HealthReport rep;
  auto& checks = rep.Checks;

  bool dbOK = db_->GetPool().Ping(ctx).has_value();
  checks["database"] = dbOK ? Check{"ok", ""} : Check{"failed", "the database does not answer"};
  // The write check runs only after a successful ping, and a refused write lowers the database to
  // degraded rather than failed.
  if (dbOK) {
    // A database that answers may still refuse every write (a full disk, a lock held elsewhere):
    // reading goes on, but logins and runs fail, which the report must say.
    if (auto writes = db_->CheckWrites(ctx); !writes) {
      checks["database"] = {"degraded",
                            "the database does not accept writes: " + writes.error().Message()};
    }
  }

  services::IndexStatus status;
  bool statusRead = false;
  // The index status is read only when the database answers; otherwise statusRead stays false, and
  // the indexing check reports "not checked".
  if (dbOK) {
    if (auto st = indexer_->Status(ctx); st) {
      status = std::move(*st);
      statusRead = true;
    }
  }
  if (auto n = index_->Count(); !n) {
    checks["index"] = {"failed", std::string(kIndexUnavailable)};
  } else if (statusRead && !status.Running && static_cast<int64_t>(*n) != status.Documents) {
    checks["index"] = {"degraded",
                       "the index and the document records differ; the next index run rebuilds it"};
  } else {
    checks["index"] = {"ok", ""};
  }
  checks["indexing"] = evalIndexing(status, statusRead, env_->Now());
  checks["docs"] = docsCheck(nullptr);
  // The registered checks run after the built-in ones, so a check with the same name replaces the
  // built-in entry.
  for (const auto& c : checks_) checks[c.name] = c.run();

  rep.Status = overallStatus(checks);
  rep.Version = std::string(core::Version());
  rep.UptimeSeconds =
      std::chrono::duration_cast<std::chrono::seconds>(env_->Steady() - started_).count();
  return rep;
}

// healthMu_ guards failedChecks_ across concurrent health requests. Only moves into and out of
// "failed" are logged; degraded counts as not failed.
void App::logStateChanges(const std::map<std::string, Check>& checks) {
  std::lock_guard lock(healthMu_);
  for (const auto& [name, c] : checks) {
    bool failed = c.Status == "failed";
    bool was = failedChecks_.contains(name);
    if (failed && !was) {
      core::log::Error("healthz: check failed", {{"check", name}, {"message", c.Message}});
      failedChecks_.insert(name);
    } else if (!failed && was) {
      core::log::Info("healthz: check recovered", {{"check", name}});
      failedChecks_.erase(name);
    }
  }
}

void App::handleHealth(http::ResponseWriter& w, http::Request& r) {
  HealthReport rep = health(r.Context());
  logStateChanges(rep.Checks);
  w.Header().Set("Content-Type", "application/json");
  w.Header().Set("Cache-Control", "no-store");
  // Degraded still answers 200; only unhealthy gives 503.
  w.WriteHeader(rep.Status == "unhealthy" ? 503 : 200);
  w.Write(reportJSON(rep));
}

void App::handleLive(http::ResponseWriter& w, http::Request&) {
  HealthReport rep;
  auto n = index_->Count();
  // Only ErrIndexUnavailable fails liveness here; any other Count error counts as ok, unlike the
  // full report, which fails on every error.
  rep.Checks["index"] = n || !n.error().Is(search::ErrIndexUnavailable)
                            ? Check{"ok", ""}
                            : Check{"failed", std::string(kIndexUnavailable)};
  bool replaced = false;
  // An unreadable docs root still passes liveness; only a replaced root fails it, the case that
  // the message says a restart resolves.
  docsCheck(&replaced);
  rep.Checks["docs"] = replaced ? Check{"failed", std::string(kDocsReplaced)} : Check{"ok", ""};
  // watch_ is null when watching is turned off, so this check then reports ok.
  rep.Checks["watcher"] = watch_ && watch_->state() == watch::State::kDead
                              ? Check{"failed", "the file watcher stopped and cannot restart"}
                              : Check{"ok", ""};
  rep.Status = overallStatus(rep.Checks);
  rep.Version = std::string(core::Version());
  rep.UptimeSeconds =
      std::chrono::duration_cast<std::chrono::seconds>(env_->Steady() - started_).count();
  w.Header().Set("Content-Type", "application/json");
  w.Header().Set("Cache-Control", "no-store");
  w.WriteHeader(rep.Status == "unhealthy" ? 503 : 200);
  w.Write(reportJSON(rep));
}

}  // namespace tessary::app
