/*
 * Runs the statements of the sessions table through withStmt, binding parameters in placeholder
 * order and mapping each row with scanSession by column position. Expiry is compared as database
 * text with strict inequalities, so a session whose expires_at equals `now` is neither counted
 * active nor deleted as expired.
 */
#include "services/queries/internal.h"
#include "services/queries/queries.h"

namespace tessary::services::queries {

namespace {

using internal::withStmt;

// groups is quoted because GROUPS is a keyword in SQLite's SQL; the RETURNING list matches
// scanSession's order.
constexpr std::string_view kCreateSession =
    "INSERT INTO sessions (id, user_id, \"groups\", created_at, expires_at, guest_code_id) "
    "VALUES (?, ?, ?, ?, ?, ?) "
    "RETURNING id, user_id, \"groups\", created_at, expires_at, guest_code_id";
constexpr std::string_view kGetSession =
    "SELECT id, user_id, \"groups\", created_at, expires_at, guest_code_id FROM sessions "
    "WHERE id = ?";
constexpr std::string_view kDeleteSession = "DELETE FROM sessions WHERE id = ?";
constexpr std::string_view kDeleteExpiredSessions = "DELETE FROM sessions WHERE expires_at < ?";
constexpr std::string_view kDeleteSessionsByGuestCode =
    "DELETE FROM sessions WHERE guest_code_id = ?";
constexpr std::string_view kDeleteSessionsByUser = "DELETE FROM sessions WHERE user_id = ?";
// guest_code_id IS NULL leaves guest sessions with their stored groups snapshot.
constexpr std::string_view kUpdateSessionGroupsByUser =
    "UPDATE sessions SET \"groups\" = ? WHERE user_id = ? AND guest_code_id IS NULL";
constexpr std::string_view kCountActiveSessions =
    "SELECT COUNT(*) FROM sessions WHERE expires_at > ?";

Session scanSession(const db::Stmt& s) {
  // OptInt yields nullopt for the NULL guest_code_id of an ordinary session.
  return Session{s.Text(0), s.Text(1), s.Text(2), s.Text(3), s.Text(4), s.OptInt(5)};
}

}  // namespace

Result<Session> Queries::CreateSession(const Context& ctx, const CreateSessionParams& p) {
  return withStmt(*q_, ctx, kCreateSession, [&](db::Stmt& s) {
    s.BindAll(p.ID, p.UserID, p.Groups, p.CreatedAt, p.ExpiresAt, p.GuestCodeID);
    // One reads the row that RETURNING hands back, so the caller sees what was stored.
    return s.One(scanSession);
  });
}

Result<Session> Queries::GetSession(const Context& ctx, std::string_view id) {
  return withStmt(*q_, ctx, kGetSession, [&](db::Stmt& s) {
    s.BindAll(id);
    return s.One(scanSession);
  });
}

// Exec reports no count, so deleting an id that does not exist succeeds silently.
Result<void> Queries::DeleteSession(const Context& ctx, std::string_view id) {
  return withStmt(*q_, ctx, kDeleteSession, [&](db::Stmt& s) {
    s.BindAll(id);
    return s.Exec();
  });
}

Result<int64_t> Queries::DeleteExpiredSessions(const Context& ctx, std::string_view now) {
  return withStmt(*q_, ctx, kDeleteExpiredSessions, [&](db::Stmt& s) {
    s.BindAll(now);
    return s.ExecRows();
  });
}

// Unlike DeleteSessionsByUser, the number of sessions removed is not returned.
Result<void> Queries::DeleteSessionsByGuestCode(const Context& ctx, int64_t guest_code_id) {
  return withStmt(*q_, ctx, kDeleteSessionsByGuestCode, [&](db::Stmt& s) {
    s.BindAll(guest_code_id);
    return s.Exec();
  });
}

Result<int64_t> Queries::DeleteSessionsByUser(const Context& ctx, std::string_view user_id) {
  return withStmt(*q_, ctx, kDeleteSessionsByUser, [&](db::Stmt& s) {
    s.BindAll(user_id);
    return s.ExecRows();
  });
}

Result<void> Queries::UpdateSessionGroupsByUser(const Context& ctx, std::string_view groups,
                                                std::string_view user_id) {
  return withStmt(*q_, ctx, kUpdateSessionGroupsByUser, [&](db::Stmt& s) {
    s.BindAll(groups, user_id);
    return s.Exec();
  });
}

Result<int64_t> Queries::CountActiveSessions(const Context& ctx, std::string_view now) {
  return withStmt(*q_, ctx, kCountActiveSessions, [&](db::Stmt& s) {
    s.BindAll(now);
    // COUNT(*) always gives one row, so this never yields db::ErrNoRows.
    return s.One([](const db::Stmt& r) { return r.Int(0); });
  });
}

}  // namespace tessary::services::queries
