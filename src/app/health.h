// The health report: the checks behind "GET /healthz" (readiness) and "GET /livez" (liveness).
//
// Readiness runs every check (database, index, indexing, docs and the registered ones, such as
// the watcher) under one 2-second deadline and answers 503 when any failed, 200 otherwise.
// Liveness answers 503 only for states a restart fixes: the search index closed (a failed
// reset), the docs root replaced under the open handle, the watcher's loop dead for good.
#pragma once

#include <map>
#include <string>

#include "core/timefmt.h"
#include "services/indexer.h"

namespace tessary::app {

// One named entry of the health report.
struct Check {
  std::string Status;   // "ok", "degraded" or "failed"
  std::string Message;  // left out when empty
};

struct HealthReport {
  std::string Status;  // "ok", "degraded" or "unhealthy"
  std::string Version;
  int64_t UptimeSeconds = 0;
  std::map<std::string, Check> Checks;
};

// The indexing check: `statusRead` when the database answered and the status could be read.
Check evalIndexing(const services::IndexStatus& status, bool statusRead, core::Time now);

// "unhealthy" when any check failed, else "degraded" when any is degraded, else "ok".
std::string overallStatus(const std::map<std::string, Check>& checks);

// The report as one JSON object (checks in name order, "message" left out when empty).
std::string reportJSON(const HealthReport& report);

// The URL `tessary check` asks, from TESSARY_LISTEN_ADDR ("host:port", ":port", "[::1]:port");
// an empty or wildcard host means the loopback address.
std::string checkURL(const std::string& listenAddr, bool live);

}  // namespace tessary::app
