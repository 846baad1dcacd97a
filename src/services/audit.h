// The audit log: one entry per administrative change, with who made it (user id and display
// name), when, what (an action, the object and its key fields) and from where (the client's
// network prefix, never the whole address).
//
// The services that make such changes record them themselves (RecordAudit), so every way in
// (the website, the API) is logged alike:
//
//   services::RecordAudit(ctx, db, env, actor, services::kAuditGuestCodeCreate,
//                         "guest code 7", {{"label", "Acme"}, {"scope", "atlas (all versions)"}});
//
// An entry never holds a secret: no token, no code, no session id; the callers pass only names,
// ids and settings. The application only adds entries and deletes those older than the
// retention period (AuditService::DeleteOld, run hourly by CleanOld); the database refuses any
// change to a stored entry. Stateless over the shared pool; safe for concurrent use.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/context.h"
#include "core/env.h"
#include "core/error.h"
#include "core/timefmt.h"
#include "services/db/db.h"

namespace tessary::services {

// Who acts, and from which network ("192.0.2.0/24", "2001:db8:1::/48"; "" when unknown). Made
// implicitly from a user id, so that callers without a request (tests, jobs) pass the id alone.
struct Actor {
  Actor() = default;
  Actor(const char* id) : ID(id) {}         // NOLINT(google-explicit-constructor)
  Actor(std::string_view id) : ID(id) {}    // NOLINT(google-explicit-constructor)
  Actor(const std::string& id) : ID(id) {}  // NOLINT(google-explicit-constructor)
  Actor(std::string id, std::string network) : ID(std::move(id)), Network(std::move(network)) {}

  std::string ID;
  std::string Network;
};

// The actions recorded.
inline constexpr std::string_view kAuditIndexRunStart = "index-run.start";
inline constexpr std::string_view kAuditGuestCodeCreate = "guest-code.create";
inline constexpr std::string_view kAuditGuestCodeRevoke = "guest-code.revoke";
inline constexpr std::string_view kAuditTokenCreate = "token.create";
inline constexpr std::string_view kAuditTokenRevoke = "token.revoke";
inline constexpr std::string_view kAuditTokensDeleteRevoked = "token.delete-revoked";
inline constexpr std::string_view kAuditPersonSessionsEnd = "person.sessions.end";
inline constexpr std::string_view kAuditPersonTokensRevoke = "person.tokens.revoke";
inline constexpr std::string_view kAuditSynonymsChange = "synonyms.change";

// The key fields of an entry's object, in order ("label" -> "Acme").
using AuditDetails = std::vector<std::pair<std::string, std::string>>;

// The default retention of entries.
inline constexpr std::chrono::hours kDefaultAuditRetention{24 * 365};

struct AuditEntry {
  int64_t ID = 0;
  core::Time At;
  std::string ActorID;
  std::string ActorName;  // the display name when the entry was made
  std::string Action;
  std::string Object;
  AuditDetails Details;
  std::string Network;
};

// The filters of a listing; empty and 0 mean none.
struct AuditQuery {
  std::string Action;
  std::string ActorID;
  int64_t BeforeID = 0;  // entries older than this one (the next page)
  int64_t Limit = 50;    // 1 to 500
};

struct AuditPerson {
  std::string ID;
  std::string Name;
};

// Adds an entry for `actor` now, with the actor's current display name. A failure is logged
// ("record audit entry") and returned; the change it describes has happened either way.
Result<void> RecordAudit(const core::Context& ctx, db::DB& db, core::Env& env, const Actor& actor,
                         std::string_view action, std::string_view object,
                         const AuditDetails& details);

class AuditService {
 public:
  // Entries older than `retention` are deleted by DeleteOld.
  AuditService(db::DB& db, core::Env& env = core::SystemEnv(),
               std::chrono::nanoseconds retention = kDefaultAuditRetention);

  // Newest first, filtered. Error: "list audit log: ...".
  Result<std::vector<AuditEntry>> List(const core::Context& ctx, const AuditQuery& q);
  // The actions and the people the log names, for filters. Errors: "list audit actions: ...",
  // "list audit people: ...".
  Result<std::vector<std::string>> Actions(const core::Context& ctx);
  Result<std::vector<AuditPerson>> People(const core::Context& ctx);
  // Deletes the entries older than the retention period; returns how many. Error: "delete old
  // audit entries: ...".
  Result<int64_t> DeleteOld(const core::Context& ctx);
  // Runs DeleteOld at once and then every `interval` until `ctx` ends, logging what it deleted
  // ("deleted old audit entries") or why it could not.
  void CleanOld(const core::Context& ctx,
                std::chrono::nanoseconds interval = std::chrono::hours(1));

  std::chrono::nanoseconds Retention() const { return retention_; }

 private:
  db::DB& db_;
  core::Env& env_;
  std::chrono::nanoseconds retention_;
};

}  // namespace tessary::services
