#include "services/queries/internal.h"
#include "services/queries/queries.h"

namespace tessary::services::queries {

namespace {

using internal::withStmt;

constexpr std::string_view kCreateGuestCode =
    "INSERT INTO guest_codes (label, code, code_hash, created_by, created_at, expires_at) "
    "VALUES (?, ?, ?, ?, ?, ?) "
    "RETURNING id, label, code, code_hash, created_by, created_at, expires_at, revoked_at";
constexpr std::string_view kGetGuestCode =
    "SELECT id, label, code, code_hash, created_by, created_at, expires_at, revoked_at FROM "
    "guest_codes WHERE id = ?";
constexpr std::string_view kGetGuestCodeByHash =
    "SELECT id, label, code, code_hash, created_by, created_at, expires_at, revoked_at FROM "
    "guest_codes WHERE code_hash = ?";
constexpr std::string_view kListGuestCodes =
    "SELECT id, label, code, code_hash, created_by, created_at, expires_at, revoked_at FROM "
    "guest_codes ORDER BY id DESC";
constexpr std::string_view kRevokeGuestCode =
    "UPDATE guest_codes SET revoked_at = ? WHERE id = ? AND revoked_at IS NULL";

GuestCode scanGuestCode(const db::Stmt& s) {
  return GuestCode{s.Int(0),  s.Text(1), s.Text(2),    s.Text(3),
                   s.Text(4), s.Text(5), s.OptText(6), s.OptText(7)};
}

}  // namespace

Result<GuestCode> Queries::CreateGuestCode(const Context& ctx, const CreateGuestCodeParams& p) {
  return withStmt(*q_, ctx, kCreateGuestCode, [&](db::Stmt& s) {
    s.BindAll(p.Label, p.Code, p.CodeHash, p.CreatedBy, p.CreatedAt, p.ExpiresAt);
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
    return s.ExecRows();
  });
}

}  // namespace tessary::services::queries
