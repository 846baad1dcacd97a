/*
 * Implements the administrator view of signed-in users. List turns each people row into a Person
 * with its live session and token counts. The two cut-off actions share act, which checks the user
 * through person, runs the database change, then logs and audits the count the change returns.
 */
#include "services/people.h"

#include "core/log.h"
#include "core/strings.h"
#include "services/errors.h"

namespace tessary::services {

PeopleService::PeopleService(db::DB& db, core::Env& env) : db_(db), env_(env) {}

Result<std::vector<Person>> PeopleService::List(const core::Context& ctx) {
  // The current time, formatted for the database, is passed so the query can tell which sessions
  // and tokens are still live.
  auto rows = db_.Q().ListPeople(ctx, core::FormatDBTime(env_.Now()));
  if (!rows) return Fail(Wrap(rows.error(), "list people"));
  std::vector<Person> out;
  out.reserve(rows->size());
  for (const queries::Person& row : *rows) {
    out.push_back({userFromRow(row.Row), row.Sessions, row.Tokens});
  }
  return out;
}

Result<User> PeopleService::person(const core::Context& ctx, std::string_view user_id) {
  // Guest ids are refused before any query, so they read as not found, like unknown users.
  if (core::HasPrefix(user_id, "guest:")) return Fail(ErrNotFound);
  auto row = db_.Q().GetUser(ctx, user_id);
  if (!row) {
    // A missing row becomes ErrNotFound; any other failure is wrapped with "get user".
    if (row.error().Is(db::ErrNoRows)) return Fail(ErrNotFound);
    return Fail(Wrap(row.error(), "get user"));
  }
  return userFromRow(*row);
}

Result<int64_t> PeopleService::act(const core::Context& ctx, std::string_view user_id,
                                   const Actor& by, std::string_view what, std::string_view done,
                                   std::string_view action,
                                   const std::function<Result<int64_t>()>& change) {
  const std::string_view actor = by.ID;
  // The user is looked up before change runs, so an unknown id fails without touching sessions or
  // tokens. The error from person is returned as is, since it is already wrapped.
  auto user = person(ctx, user_id);
  if (!user) return Fail(user.error());
  auto n = change();
  if (!n) return Fail(Wrap(n.error(), what));
  // The change is already done once logging starts. The audit result is discarded, so a failed
  // audit write never turns a completed change into an error.
  core::log::Info(done, {{"user_id", user_id},
                         {"user_name", user->DisplayName},
                         {"count", *n},
                         {"actor", actor},
                         {"actor_name", userDisplayName(ctx, db_, actor)}});
  (void)RecordAudit(ctx, db_, env_, by, action, "user " + std::string(user_id),
                    {{"name", user->DisplayName}, {"count", std::to_string(*n)}});
  return *n;
}

Result<int64_t> PeopleService::EndSessions(const core::Context& ctx, std::string_view user_id,
                                           const Actor& actor) {
  return act(ctx, user_id, actor, "end sessions", "sessions ended by an administrator",
             kAuditPersonSessionsEnd, [&] { return db_.Q().DeleteSessionsByUser(ctx, user_id); });
}

Result<int64_t> PeopleService::RevokeTokens(const core::Context& ctx, std::string_view user_id,
                                            const Actor& actor) {
  return act(ctx, user_id, actor, "revoke tokens", "tokens revoked by an administrator",
             kAuditPersonTokensRevoke, [&] {
               // The current time is bound as the revocation time.
               return db_.Q().RevokeTokensByUser(ctx, core::FormatDBTime(env_.Now()), user_id);
             });
}

}  // namespace tessary::services
