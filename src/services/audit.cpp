/*
 * Stores administrative changes as rows and reads them back. RecordAudit stamps an entry with the
 * current time and the actor's display name at that moment, and stores the details as one compact
 * JSON object so the pairs keep their order. AuditService lists entries under filters, lists the
 * distinct actions and actors, and deletes entries older than its retention. CleanOld repeats
 * DeleteOld on an interval until its context ends.
 */
#include "services/audit.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "core/log.h"
#include "services/util.h"

namespace tessary::services {

namespace {

// An ordered_json object keeps the pairs in insertion order. A repeated key overwrites in place,
// so {"a","1"},{"a","2"} becomes one pair "a" -> "2". The replace handler turns invalid UTF-8 into
// U+FFFD instead of throwing.
std::string encodeDetails(const AuditDetails& details) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  for (const auto& [k, v] : details) j[k] = v;
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// Parsing never throws. Malformed text or a JSON value that is not an object yields empty details.
// Non-string values come back as their JSON text, so 5 becomes "5".
AuditDetails decodeDetails(std::string_view text) {
  AuditDetails out;
  auto j = nlohmann::ordered_json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return out;
  for (const auto& [k, v] : j.items()) {
    out.emplace_back(k, v.is_string() ? v.get<std::string>() : v.dump());
  }
  return out;
}

}  // namespace

Result<void> RecordAudit(const core::Context& ctx, db::DB& db, core::Env& env, const Actor& actor,
                         std::string_view action, std::string_view object,
                         const AuditDetails& details) {
  auto done = db.Q().InsertAudit(
      ctx, {core::FormatDBTime(env.Now()), actor.ID, userDisplayName(ctx, db, actor.ID),
            std::string(action), std::string(object), encodeDetails(details), actor.Network});
  if (!done) {
    core::log::Error("record audit entry",
                     {{"action", action}, {"actor", actor.ID}, {"error", done.error()}});
    return Fail(done.error());
  }
  return {};
}

AuditService::AuditService(db::DB& db, core::Env& env, std::chrono::nanoseconds retention)
    : db_(db), env_(env), retention_(retention) {}

Result<std::vector<AuditEntry>> AuditService::List(const core::Context& ctx, const AuditQuery& q) {
  // A negative BeforeID becomes 0, meaning no bound. The limit is clamped, so 0 gives 1 and 1000
  // gives 500.
  auto rows = db_.Q().ListAudit(ctx, {q.Action, q.ActorID, std::max<int64_t>(q.BeforeID, 0),
                                      std::clamp<int64_t>(q.Limit, 1, 500)});
  if (!rows) return Fail(Wrap(rows.error(), "list audit log"));
  std::vector<AuditEntry> out;
  out.reserve(rows->size());
  for (auto& r : *rows) {
    out.push_back({r.ID, core::ParseDBTime(r.At), std::move(r.ActorID), std::move(r.ActorName),
                   std::move(r.Action), std::move(r.Object), decodeDetails(r.Details),
                   std::move(r.Network)});
  }
  return out;
}

Result<std::vector<std::string>> AuditService::Actions(const core::Context& ctx) {
  auto rows = db_.Q().ListAuditActions(ctx);
  if (!rows) return Fail(Wrap(rows.error(), "list audit actions"));
  return std::move(*rows);
}

Result<std::vector<AuditPerson>> AuditService::People(const core::Context& ctx) {
  auto rows = db_.Q().ListAuditActors(ctx);
  if (!rows) return Fail(Wrap(rows.error(), "list audit people"));
  std::vector<AuditPerson> out;
  for (auto& r : *rows) out.push_back({std::move(r.ID), std::move(r.Name)});
  return out;
}

Result<int64_t> AuditService::DeleteOld(const core::Context& ctx) {
  // The cutoff is now minus the retention, converted to core::Time's duration. With the default
  // 365 days, an entry made 400 days ago falls before the cutoff.
  const auto cutoff = env_.Now() - std::chrono::duration_cast<core::Time::duration>(retention_);
  auto n = db_.Q().DeleteAuditBefore(ctx, core::FormatDBTime(cutoff));
  if (!n) return Fail(Wrap(n.error(), "delete old audit entries"));
  return *n;
}

void AuditService::CleanOld(const core::Context& ctx, std::chrono::nanoseconds interval) {
  // The do-while runs the first deletion before any wait. The loop stops once WaitFor returns
  // true.
  do {
    auto deleted = DeleteOld(ctx);
    if (!deleted) {
      // A failure that comes with the context ending returns quietly, without an error line.
      if (ctx.Done()) return;
      core::log::Error("deleting old audit entries", {{"error", deleted.error()}});
    } else if (*deleted > 0) {
      core::log::Info("deleted old audit entries", {{"count", *deleted}});
    }
  } while (!env_.WaitFor(ctx, interval));
}

}  // namespace tessary::services
