#include "services/queries/internal.h"
#include "services/queries/queries.h"

namespace tessary::services::queries {

namespace {

using internal::withStmt;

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
    s.BindAll(p.Email, p.DisplayName, p.UpdatedAt, p.ID);
    return s.One(scanUser);
  });
}

}  // namespace tessary::services::queries
