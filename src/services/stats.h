// StatsService: the store's counts that the metrics publish at every scrape. Three reads on the
// shared pool per call; safe for concurrent use.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "services/db/db.h"
#include "services/util.h"

namespace tessary::services {

struct VersionDocuments {
  std::string Product;
  std::string Version;
  int64_t Documents = 0;
};

struct Stats {
  // Ordered by product, then version; versions without documents do not appear.
  std::vector<VersionDocuments> DocumentsByVersion;
  // Always holds "active", "expired" and "revoked".
  std::map<std::string, int64_t> GuestCodes;
  // Sessions whose expiry lies after now.
  int64_t ActiveSessions = 0;
};

class StatsService {
 public:
  explicit StatsService(db::DB& db, core::Env& env = core::SystemEnv());

  // Errors: "count documents: ...", "list guest codes: ...", "count sessions: ...".
  Result<services::Stats> Stats(const core::Context& ctx);

 private:
  db::DB& db_;
  core::Env& env_;
};

}  // namespace tessary::services
