/*
 * Stores login sessions under the SHA-256 hex of a random id, so the id itself reaches only the
 * caller. Create and CreateGuest share create, which caps a guest session's expiry at its code's
 * expiry and records the code's id. Get reverses this: it decodes the groups, refuses expired rows
 * and, for guest rows, reloads the code so that a revoked or expired code ends the session at
 * once. DeleteExpired backs the periodic CleanExpired loop, and the other methods act on rows by
 * id hash or by user.
 */
#include "services/sessions.h"

#include "core/crypto.h"
#include "core/log.h"
#include "services/errors.h"

namespace tessary::services {

std::string hashSessionID(std::string_view id) { return core::HexEncode(core::SHA256(id)); }

SessionService::SessionService(db::DB& db, core::Env& env) : db_(db), env_(env) {}

Result<Session> SessionService::Create(const core::Context& ctx, std::string_view user_id,
                                       const std::vector<std::string>& groups) {
  return create(ctx, user_id, groups, nullptr);
}

Result<Session> SessionService::CreateGuest(const core::Context& ctx, std::string_view user_id,
                                            const GuestCode& code) {
  return create(ctx, user_id, {}, &code);
}

Result<Session> SessionService::create(const core::Context& ctx, std::string_view user_id,
                                       const std::vector<std::string>& groups,
                                       const GuestCode* code) {
  core::Time now = env_.Now();
  core::Time expires = now + kSessionLifetime;
  // For example, a code expiring two days from now cuts the 30-day expiry to those two days, while
  // a code without expiry leaves the full 720 hours.
  if (code && code->ExpiresAt && *code->ExpiresAt < expires) expires = *code->ExpiresAt;
  auto id = randomID(env_, 32);
  if (!id) return Fail(Wrap(id.error(), "generate session id"));
  auto encoded = encodeGroups(groups);
  if (!encoded) return Fail(Wrap(encoded.error(), "encode groups"));
  std::optional<int64_t> code_id;
  if (code) code_id = code->ID;
  auto row =
      db_.Q().CreateSession(ctx, {hashSessionID(*id), std::string(user_id), *encoded,
                                  core::FormatDBTime(now), core::FormatDBTime(expires), code_id});
  if (!row) return Fail(Wrap(row.error(), "create session"));
  // The session is built from the stored row, so UserID and ExpiresAt are read back from the
  // database. The scope is the code's for a guest, otherwise a default AccessScope.
  Session s{std::move(*id),
            row->UserID,
            {},
            core::ParseDBTime(row->ExpiresAt),
            row->GuestCodeID,
            code ? code->Scope : AccessScope()};
  // A groups value that fails to decode leaves Groups empty here instead of failing the creation;
  // Get treats the same failure as an error.
  if (auto g = decodeGroups(row->Groups)) s.Groups = std::move(*g);
  return s;
}

Result<Session> SessionService::Get(const core::Context& ctx, std::string_view id) {
  auto row = db_.Q().GetSession(ctx, hashSessionID(id));
  if (!row) {
    // A missing row answers ErrNotFound, the same as an expired one, so the caller cannot tell an
    // unknown id from an expired one.
    if (row.error().Is(db::ErrNoRows)) return Fail(ErrNotFound);
    return Fail(Wrap(row.error(), "get session"));
  }
  auto groups = decodeGroups(row->Groups);
  if (!groups) return Fail(Wrap(groups.error(), "decode session groups"));
  Session s{std::string(id),    std::move(row->UserID),
            std::move(*groups), core::ParseDBTime(row->ExpiresAt),
            row->GuestCodeID,   AccessScope()};
  core::Time now = env_.Now();
  // The comparison is strict, so a session is still valid at the exact instant of its expiry. An
  // expired row is not deleted here; it stays until DeleteExpired.
  if (s.ExpiresAt < now) return Fail(ErrNotFound);
  if (!s.GuestCodeID) return s;

  // Guest sessions reload their code on every lookup. A code row that is gone ends the session
  // just as a revoked one does.
  auto code = db_.Q().GetGuestCode(ctx, *s.GuestCodeID);
  if (!code) {
    if (code.error().Is(db::ErrNoRows)) return Fail(ErrNotFound);
    return Fail(Wrap(code.error(), "get guest code"));
  }
  GuestCode guest = guestCodeFromRow(*code);
  if (!guest.Active(now)) return Fail(ErrNotFound);
  // The scope is taken from the code as it is now, not as it was when the session was created.
  s.Scope = std::move(guest.Scope);
  return s;
}

Result<int64_t> SessionService::DeleteExpired(const core::Context& ctx) {
  auto n = db_.Q().DeleteExpiredSessions(ctx, core::FormatDBTime(env_.Now()));
  if (!n) return Fail(Wrap(n.error(), "delete expired sessions"));
  return *n;
}

void SessionService::CleanExpired(const core::Context& ctx, std::chrono::nanoseconds interval) {
  // do-while makes the first deletion run before any wait. The loop goes on for as long as WaitFor
  // returns false, and it stops once the context ends.
  do {
    auto deleted = DeleteExpired(ctx);
    if (!deleted) {
      // A failure caused by the context ending leaves quietly, instead of logging the cancellation
      // as an error.
      if (ctx.Done()) return;
      core::log::Error("deleting expired sessions", {{"error", deleted.error()}});
    } else if (*deleted > 0) {
      core::log::Info("deleted expired sessions", {{"count", *deleted}});
    }
  } while (!env_.WaitFor(ctx, interval));
}

Result<void> SessionService::Delete(const core::Context& ctx, std::string_view id) {
  auto done = db_.Q().DeleteSession(ctx, hashSessionID(id));
  if (!done) return Fail(Wrap(done.error(), "delete session"));
  return {};
}

Result<void> SessionService::RefreshGroups(const core::Context& ctx, std::string_view user_id,
                                           const std::vector<std::string>& groups) {
  auto encoded = encodeGroups(groups);
  if (!encoded) return Fail(Wrap(encoded.error(), "encode groups"));
  // The groups are encoded once and written by a single user-keyed query.
  auto done = db_.Q().UpdateSessionGroupsByUser(ctx, *encoded, user_id);
  if (!done) return Fail(Wrap(done.error(), "refresh session groups"));
  return {};
}

Result<int64_t> SessionService::DeleteForUser(const core::Context& ctx, std::string_view user_id) {
  auto n = db_.Q().DeleteSessionsByUser(ctx, user_id);
  if (!n) return Fail(Wrap(n.error(), "delete sessions of user"));
  return *n;
}

}  // namespace tessary::services
