/*
 * Runs the guest code statements: create a code, fetch it by id or by hash, list all codes, revoke
 * one, count a redemption, record it, and list a code's redemptions. The code queries share one
 * column list plus two trailing columns for the latest redemption, so scanGuestCode reads every
 * result with the same thirteen indexes. The use counter and the use log are separate statements
 * that a caller runs in turn.
 */
#include "services/queries/internal.h"
#include "services/queries/queries.h"

namespace tessary::services::queries {

namespace {

using internal::withStmt;

// Shared by every guest code query so the column order stays in step with scanGuestCode.
#define GUEST_CODE_COLUMNS                                                                        \
  "id, label, code, code_hash, created_by, created_at, expires_at, revoked_at, scope, max_uses, " \
  "uses"
// The latest redemption of the row's code.
#define GUEST_CODE_LAST_USE                                                                  \
  ", (SELECT used_at FROM guest_code_uses u WHERE u.code_id = guest_codes.id ORDER BY u.id " \
  "DESC LIMIT 1), (SELECT network FROM guest_code_uses u WHERE u.code_id = guest_codes.id "  \
  "ORDER BY u.id DESC LIMIT 1)"
// RETURNING adds two NULLs where the other queries put the last redemption, because a new code has
// none; this keeps the thirteen columns scanGuestCode reads.
constexpr std::string_view kCreateGuestCode =
    "INSERT INTO guest_codes (label, code, code_hash, created_by, created_at, expires_at, scope, "
    "max_uses) VALUES (?, ?, ?, ?, ?, ?, ?, ?) RETURNING " GUEST_CODE_COLUMNS ", NULL, NULL";
constexpr std::string_view kGetGuestCode =
    "SELECT " GUEST_CODE_COLUMNS GUEST_CODE_LAST_USE " FROM guest_codes WHERE id = ?";
constexpr std::string_view kGetGuestCodeByHash =
    "SELECT " GUEST_CODE_COLUMNS GUEST_CODE_LAST_USE " FROM guest_codes WHERE code_hash = ?";
constexpr std::string_view kListGuestCodes =
    "SELECT " GUEST_CODE_COLUMNS GUEST_CODE_LAST_USE " FROM guest_codes ORDER BY id DESC";
#undef GUEST_CODE_LAST_USE
#undef GUEST_CODE_COLUMNS
// The revoked_at IS NULL test means a second revoke changes no row and reports 0.
constexpr std::string_view kRevokeGuestCode =
    "UPDATE guest_codes SET revoked_at = ? WHERE id = ? AND revoked_at IS NULL";
// Checks and increments in one statement, so uses never passes max_uses. With max_uses 3 and uses
// 3, no row changes and 0 comes back. A NULL max_uses sets no limit, and a revoked code is never
// counted.
constexpr std::string_view kCountGuestCodeUse =
    "UPDATE guest_codes SET uses = uses + 1 WHERE id = ? AND revoked_at IS NULL AND "
    "(max_uses IS NULL OR uses < max_uses)";
constexpr std::string_view kInsertGuestCodeUse =
    "INSERT INTO guest_code_uses (code_id, used_at, network) VALUES (?, ?, ?)";
constexpr std::string_view kListGuestCodeUses =
    "SELECT used_at, network FROM guest_code_uses WHERE code_id = ? ORDER BY id DESC LIMIT ?";

// Columns 6 to 9 and the two last-use columns may be NULL and are read as optionals; uses is read
// as a plain integer.
GuestCode scanGuestCode(const db::Stmt& s) {
  return GuestCode{s.Int(0),  s.Text(1),     s.Text(2),    s.Text(3),    s.Text(4),
                   s.Text(5), s.OptText(6),  s.OptText(7), s.OptText(8), s.OptInt(9),
                   s.Int(10), s.OptText(11), s.OptText(12)};
}

}  // namespace

Result<GuestCode> Queries::CreateGuestCode(const Context& ctx, const CreateGuestCodeParams& p) {
  return withStmt(*q_, ctx, kCreateGuestCode, [&](db::Stmt& s) {
    s.BindAll(p.Label, p.Code, p.CodeHash, p.CreatedBy, p.CreatedAt, p.ExpiresAt, p.Scope,
              p.MaxUses);
    // RETURNING yields exactly one row, the new code with its assigned id.
    return s.One(scanGuestCode);
  });
}

Result<GuestCode> Queries::GetGuestCode(const Context& ctx, int64_t id) {
  return withStmt(*q_, ctx, kGetGuestCode, [&](db::Stmt& s) {
    s.BindAll(id);
    return s.One(scanGuestCode);
  });
}

Result<GuestCode> Queries::GetGuestCodeByHash(const Context& ctx, std::string_view code_hash) {
  return withStmt(*q_, ctx, kGetGuestCodeByHash, [&](db::Stmt& s) {
    s.BindAll(code_hash);
    return s.One(scanGuestCode);
  });
}

Result<std::vector<GuestCode>> Queries::ListGuestCodes(const Context& ctx) {
  return withStmt(*q_, ctx, kListGuestCodes, [&](db::Stmt& s) { return s.Many(scanGuestCode); });
}

Result<int64_t> Queries::RevokeGuestCode(const Context& ctx, const RevokeGuestCodeParams& p) {
  return withStmt(*q_, ctx, kRevokeGuestCode, [&](db::Stmt& s) {
    s.BindAll(p.RevokedAt, p.ID);
    // A result of 0 means the code was missing or already revoked.
    return s.ExecRows();
  });
}

Result<int64_t> Queries::CountGuestCodeUse(const Context& ctx, int64_t id) {
  return withStmt(*q_, ctx, kCountGuestCodeUse, [&](db::Stmt& s) {
    s.BindAll(id);
    // The caller learns from the count whether the use was allowed: 1 when counted, 0 otherwise.
    return s.ExecRows();
  });
}

Result<void> Queries::InsertGuestCodeUse(const Context& ctx, int64_t code_id,
                                         std::string_view used_at, std::string_view network) {
  return withStmt(*q_, ctx, kInsertGuestCodeUse, [&](db::Stmt& s) {
    // Only inserts the log row; the counter itself is raised by CountGuestCodeUse.
    s.BindAll(code_id, used_at, network);
    return s.Exec();
  });
}

Result<std::vector<GuestCodeUse>> Queries::ListGuestCodeUses(const Context& ctx, int64_t code_id,
                                                             int64_t limit) {
  return withStmt(*q_, ctx, kListGuestCodeUses, [&](db::Stmt& s) {
    // Returns the newest uses first, at most limit rows.
    s.BindAll(code_id, limit);
    return s.Many([](const db::Stmt& r) { return GuestCodeUse{r.Text(0), r.Text(1)}; });
  });
}

}  // namespace tessary::services::queries
