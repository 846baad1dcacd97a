/*
 * Gathers the counts the metrics publish in three reads: documents per product version, guest
 * codes sorted by their state at the current time, and sessions still valid. The first read that
 * fails ends the call with its wrapped error.
 */
#include "services/stats.h"

#include "services/guests.h"

namespace tessary::services {

StatsService::StatsService(db::DB& db, core::Env& env) : db_(db), env_(env) {}

Result<services::Stats> StatsService::Stats(const core::Context& ctx) {
  services::Stats out;
  // Seeding the three keys makes each appear, at 0, even when no code is in that state.
  out.GuestCodes = {{"active", 0}, {"expired", 0}, {"revoked", 0}};

  auto docs = db_.Q().CountDocumentsByVersion(ctx);
  if (!docs) return Fail(Wrap(docs.error(), "count documents"));
  for (auto& d : *docs) {
    out.DocumentsByVersion.push_back({std::move(d.Product), std::move(d.Version), d.Documents});
  }

  core::Time now = env_.Now();
  auto codes = db_.Q().ListGuestCodes(ctx);
  if (!codes) return Fail(Wrap(codes.error(), "list guest codes"));
  for (const auto& row : *codes) {
    GuestCode g = guestCodeFromRow(row);
    // Revocation is checked first, so a code that is both revoked and expired counts only as
    // revoked. Of the rest, Active(now) separates active from expired.
    if (g.RevokedAt) {
      ++out.GuestCodes["revoked"];
    } else if (g.Active(now)) {
      ++out.GuestCodes["active"];
    } else {
      ++out.GuestCodes["expired"];
    }
  }

  auto sessions = db_.Q().CountActiveSessions(ctx, core::FormatDBTime(now));
  if (!sessions) return Fail(Wrap(sessions.error(), "count sessions"));
  out.ActiveSessions = *sessions;
  return out;
}

}  // namespace tessary::services
