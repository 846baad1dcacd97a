/*
 * Runs the statements of the personal_access_tokens table, each through withStmt, which lends a
 * connection from the Querier, prepares the SQL and hands the statement to a lambda that binds the
 * parameters in placeholder order and reads the result. Every statement that yields token rows
 * selects the same nine columns. scanToken turns one such row into a PersonalAccessToken by column
 * position, so the column list and scanToken must change together.
 */
#include "services/queries/internal.h"
#include "services/queries/queries.h"

namespace tessary::services::queries {

namespace {

using internal::withStmt;

// Joined into the statements below by string literal concatenation at compile time, and undefined
// after the last statement that uses it so the name stays inside this file.
#define TOKEN_COLUMNS \
  "id, user_id, token_hash, created_at, expires_at, revoked_at, name, scope, last_used_at"
constexpr std::string_view kCreateToken =
    "INSERT INTO personal_access_tokens (user_id, token_hash, created_at, expires_at, name, "
    "scope) VALUES (?, ?, ?, ?, ?, ?) RETURNING " TOKEN_COLUMNS;
constexpr std::string_view kGetTokenByHash =
    "SELECT " TOKEN_COLUMNS " FROM personal_access_tokens WHERE token_hash = ?";
// id DESC orders tokens created within the same second, whose created_at texts are equal.
constexpr std::string_view kListTokensByUser =
    "SELECT " TOKEN_COLUMNS
    " FROM personal_access_tokens WHERE user_id = ? ORDER BY created_at DESC, id DESC";
#undef TOKEN_COLUMNS
constexpr std::string_view kTouchToken =
    "UPDATE personal_access_tokens SET last_used_at = ? WHERE id = ?";
// The user_id condition makes an id that belongs to another user change no row, so the caller sees
// 0.
constexpr std::string_view kRevokeToken =
    "UPDATE personal_access_tokens SET revoked_at = ? WHERE id = ? AND user_id = ?";
// Tokens already revoked keep their earlier revoked_at and are not counted in the result.
constexpr std::string_view kRevokeTokensByUser =
    "UPDATE personal_access_tokens SET revoked_at = ? WHERE user_id = ? AND revoked_at IS NULL";
constexpr std::string_view kCountRevokedTokens =
    "SELECT COUNT(*) FROM personal_access_tokens WHERE revoked_at IS NOT NULL";
constexpr std::string_view kDeleteRevokedTokens =
    "DELETE FROM personal_access_tokens WHERE revoked_at IS NOT NULL";

// Columns 5 and 8 are read as optional because revoked_at and last_used_at stay NULL until a
// revocation or a use.
PersonalAccessToken scanToken(const db::Stmt& s) {
  return PersonalAccessToken{s.Int(0),     s.Text(1), s.Text(2), s.Text(3),   s.Text(4),
                             s.OptText(5), s.Text(6), s.Text(7), s.OptText(8)};
}

}  // namespace

Result<PersonalAccessToken> Queries::CreateToken(const Context& ctx, const CreateTokenParams& p) {
  return withStmt(*q_, ctx, kCreateToken, [&](db::Stmt& s) {
    s.BindAll(p.UserID, p.TokenHash, p.CreatedAt, p.ExpiresAt, p.Name, p.Scope);
    // RETURNING hands back the stored row, so the caller gets the new id and the NULL revoked and
    // last-used times without a second query.
    return s.One(scanToken);
  });
}

Result<PersonalAccessToken> Queries::GetTokenByHash(const Context& ctx,
                                                    std::string_view token_hash) {
  return withStmt(*q_, ctx, kGetTokenByHash, [&](db::Stmt& s) {
    s.BindAll(token_hash);
    return s.One(scanToken);
  });
}

Result<std::vector<PersonalAccessToken>> Queries::ListTokensByUser(const Context& ctx,
                                                                   std::string_view user_id) {
  return withStmt(*q_, ctx, kListTokensByUser, [&](db::Stmt& s) {
    s.BindAll(user_id);
    return s.Many(scanToken);
  });
}

Result<int64_t> Queries::RevokeToken(const Context& ctx, const RevokeTokenParams& p) {
  return withStmt(*q_, ctx, kRevokeToken, [&](db::Stmt& s) {
    s.BindAll(p.RevokedAt, p.ID, p.UserID);
    return s.ExecRows();
  });
}

Result<int64_t> Queries::CountRevokedTokens(const Context& ctx) {
  // COUNT(*) always yields exactly one row, so One never reports db::ErrNoRows here.
  return withStmt(*q_, ctx, kCountRevokedTokens,
                  [&](db::Stmt& s) { return s.One([](const db::Stmt& r) { return r.Int(0); }); });
}

Result<int64_t> Queries::DeleteRevokedTokens(const Context& ctx) {
  return withStmt(*q_, ctx, kDeleteRevokedTokens, [&](db::Stmt& s) { return s.ExecRows(); });
}

Result<void> Queries::TouchToken(const Context& ctx, int64_t id, std::string_view used_at) {
  return withStmt(*q_, ctx, kTouchToken, [&](db::Stmt& s) {
    s.BindAll(used_at, id);
    return s.Exec();
  });
}

Result<int64_t> Queries::RevokeTokensByUser(const Context& ctx, std::string_view revoked_at,
                                            std::string_view user_id) {
  return withStmt(*q_, ctx, kRevokeTokensByUser, [&](db::Stmt& s) {
    s.BindAll(revoked_at, user_id);
    return s.ExecRows();
  });
}

}  // namespace tessary::services::queries
