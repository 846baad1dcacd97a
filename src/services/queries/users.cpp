/*
 * Runs the user queries through withStmt, each callback binding its parameters and reading rows
 * with scanUser. Every statement selects or returns the same six columns in the same order, so one
 * scanner reads them all by position. ListPeople adds two counts per user, both measured against
 * the single `now` it binds. It also leaves out ids starting with "guest:", which ListUsers still
 * returns.
 */
#include "services/queries/internal.h"
#include "services/queries/queries.h"

namespace tessary::services::queries {

namespace {

using internal::withStmt;

// On an existing id the row keeps its first created_at and takes every other field from the call;
// RETURNING hands back the stored row, so the caller sees the kept created_at.
constexpr std::string_view kUpsertUser =
    "INSERT INTO users (id, email, display_name, \"groups\", created_at, updated_at) "
    "VALUES (?, ?, ?, ?, ?, ?) "
    "ON CONFLICT (id) DO UPDATE SET email = excluded.email, "
    "display_name = excluded.display_name, \"groups\" = excluded.\"groups\", "
    "updated_at = excluded.updated_at "
    "RETURNING id, email, display_name, \"groups\", created_at, updated_at";
constexpr std::string_view kGetUser =
    "SELECT id, email, display_name, \"groups\", created_at, updated_at FROM users WHERE id = ?";
constexpr std::string_view kListUsers =
    "SELECT id, email, display_name, \"groups\", created_at, updated_at FROM users "
    "ORDER BY display_name";
constexpr std::string_view kUpdateUserProfile =
    "UPDATE users SET email = ?, display_name = ?, updated_at = ? WHERE id = ? "
    "RETURNING id, email, display_name, \"groups\", created_at, updated_at";

// ?1 is one numbered parameter used twice, so the single bound `now` serves both counts; ties on
// display_name fall back to id, giving a stable order.
constexpr std::string_view kListPeople =
    "SELECT u.id, u.email, u.display_name, u.\"groups\", u.created_at, u.updated_at, "
    "(SELECT COUNT(*) FROM sessions s WHERE s.user_id = u.id AND s.expires_at > ?1), "
    "(SELECT COUNT(*) FROM personal_access_tokens t WHERE t.user_id = u.id "
    "AND t.revoked_at IS NULL AND t.expires_at > ?1) "
    "FROM users u WHERE u.id NOT LIKE 'guest:%' ORDER BY u.display_name, u.id";

// Reads columns 0 to 5 in the order of the column lists above; a change to either must be made to
// the other.
User scanUser(const db::Stmt& s) {
  return User{s.Text(0), s.Text(1), s.Text(2), s.Text(3), s.Text(4), s.Text(5)};
}

}  // namespace

Result<User> Queries::UpsertUser(const Context& ctx, const UpsertUserParams& p) {
  return withStmt(*q_, ctx, kUpsertUser, [&](db::Stmt& s) {
    s.BindAll(p.ID, p.Email, p.DisplayName, p.Groups, p.CreatedAt, p.UpdatedAt);
    return s.One(scanUser);
  });
}

Result<User> Queries::GetUser(const Context& ctx, std::string_view id) {
  return withStmt(*q_, ctx, kGetUser, [&](db::Stmt& s) {
    s.BindAll(id);
    return s.One(scanUser);
  });
}

Result<std::vector<User>> Queries::ListUsers(const Context& ctx) {
  return withStmt(*q_, ctx, kListUsers, [&](db::Stmt& s) { return s.Many(scanUser); });
}

Result<User> Queries::UpdateUserProfile(const Context& ctx, const UpdateUserProfileParams& p) {
  return withStmt(*q_, ctx, kUpdateUserProfile, [&](db::Stmt& s) {
    // Bound in placeholder order: the three SET values, then the id of the WHERE. Groups and
    // created_at stay as stored.
    s.BindAll(p.Email, p.DisplayName, p.UpdatedAt, p.ID);
    return s.One(scanUser);
  });
}

Result<std::vector<Person>> Queries::ListPeople(const Context& ctx, std::string_view now) {
  return withStmt(*q_, ctx, kListPeople, [&](db::Stmt& s) {
    s.BindAll(now);
    return s.Many([](const db::Stmt& r) { return Person{scanUser(r), r.Int(6), r.Int(7)}; });
  });
}

}  // namespace tessary::services::queries
