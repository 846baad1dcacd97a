/*
 * Stored user rows are turned into User values here, and UserService writes and reads them through
 * the shared database. Upsert stores what a login reports, using one timestamp for both time
 * columns. RecordRefusedLogin does the same only for users already stored, and in one transaction
 * also deletes their sessions. Get and UpdateProfile read the row and map ErrNoRows to
 * ErrNotFound; UpdateProfile writes only when a field really changes.
 */
#include "services/users.h"

#include "core/log.h"
#include "services/errors.h"

namespace tessary::services {

User userFromRow(const queries::User& row) {
  User u{row.ID,
         row.Email,
         row.DisplayName,
         {},
         core::ParseDBTime(row.CreatedAt),
         core::ParseDBTime(row.UpdatedAt)};
  // A groups value that cannot be decoded leaves the list empty instead of failing the conversion.
  if (auto groups = decodeGroups(row.Groups)) u.Groups = std::move(*groups);
  return u;
}

UserService::UserService(db::DB& db, core::Env& env) : db_(db), env_(env) {}

Result<User> UserService::Upsert(const core::Context& ctx, std::string_view id,
                                 std::string_view email, std::string_view display_name,
                                 const std::vector<std::string>& groups) {
  auto encoded = encodeGroups(groups);
  if (!encoded) return Fail(Wrap(encoded.error(), "encode groups"));
  // The same timestamp is passed as both creation and update time.
  std::string now = core::FormatDBTime(env_.Now());
  auto row = db_.Q().UpsertUser(
      ctx, {std::string(id), std::string(email), std::string(display_name), *encoded, now, now});
  if (!row) return Fail(Wrap(row.error(), "upsert user"));
  return userFromRow(*row);
}

Result<int64_t> UserService::RecordRefusedLogin(const core::Context& ctx, std::string_view id,
                                                std::string_view email,
                                                std::string_view display_name,
                                                const std::vector<std::string>& groups) {
  auto encoded = encodeGroups(groups);
  if (!encoded) return Fail(Wrap(encoded.error(), "encode groups"));
  const std::string now = core::FormatDBTime(env_.Now());
  int64_t ended = 0;
  // The read, the update and the session delete share one transaction, so the groups never change
  // without the sessions ending.
  auto done = db_.WithTx(ctx, [&](queries::Queries& q) -> Result<void> {
    auto existing = q.GetUser(ctx, id);
    // An unknown user is a success with 0 sessions ended and nothing written; any other read error
    // aborts the transaction.
    if (!existing)
      return existing.error().Is(db::ErrNoRows) ? Result<void>{} : Fail(existing.error());
    auto row = q.UpsertUser(
        ctx, {std::string(id), std::string(email), std::string(display_name), *encoded, now, now});
    if (!row) return Fail(row.error());
    auto n = q.DeleteSessionsByUser(ctx, id);
    if (!n) return Fail(n.error());
    // This count escapes the transaction only when the whole transaction succeeds.
    ended = *n;
    return {};
  });
  if (!done) return Fail(Wrap(done.error(), "record refused login"));
  return ended;
}

Result<User> UserService::Get(const core::Context& ctx, std::string_view id) {
  auto row = db_.Q().GetUser(ctx, id);
  if (!row) {
    if (row.error().Is(db::ErrNoRows)) return Fail(ErrNotFound);
    return Fail(Wrap(row.error(), "get user"));
  }
  return userFromRow(*row);
}

Result<ProfileUpdate> UserService::UpdateProfile(const core::Context& ctx, std::string_view id,
                                                 std::optional<std::string> email,
                                                 std::optional<std::string> display_name) {
  auto current = db_.Q().GetUser(ctx, id);
  if (!current) {
    if (current.error().Is(db::ErrNoRows)) return Fail(ErrNotFound);
    return Fail(Wrap(current.error(), "get user"));
  }
  // An absent field keeps the stored value, so passing neither field always takes the unchanged
  // path below.
  std::string new_email = email ? std::move(*email) : current->Email;
  std::string new_name = display_name ? std::move(*display_name) : current->DisplayName;
  // Equal values return Changed false with no write, no new update time and no log line.
  if (new_email == current->Email && new_name == current->DisplayName) {
    return ProfileUpdate{userFromRow(*current), false};
  }
  auto row = db_.Q().UpdateUserProfile(
      ctx, {new_email, new_name, core::FormatDBTime(env_.Now()), std::string(id)});
  if (!row) {
    // The user was deleted between the read and the write.
    if (row.error().Is(db::ErrNoRows)) return Fail(ErrNotFound);
    return Fail(Wrap(row.error(), "update user profile"));
  }
  core::log::Info("user profile updated", {{"user_id", row->ID}, {"user_name", row->DisplayName}});
  // The returned user comes from the updated row, so it carries the new update time.
  return ProfileUpdate{userFromRow(*row), true};
}

}  // namespace tessary::services
