#include "services/tokens.h"

#include <fmt/format.h>

#include "core/crypto.h"
#include "core/log.h"
#include "services/errors.h"

namespace tessary::services {

namespace {

Token tokenFromRow(const queries::PersonalAccessToken& row) {
  Token t{row.ID, core::ParseDBTime(row.CreatedAt), core::ParseDBTime(row.ExpiresAt), {}};
  if (row.RevokedAt) t.RevokedAt = core::ParseDBTime(*row.RevokedAt);
  return t;
}

}  // namespace

std::string hashToken(std::string_view token) { return core::HexEncode(core::SHA256(token)); }

TokenService::TokenService(db::DB& db, core::Env& env) : db_(db), env_(env) {}

Result<CreatedToken> TokenService::Create(const core::Context& ctx, std::string_view user_id,
                                          core::Time expires_at) {
  if (expires_at > core::kLatestTime) {
    return Fail(WithDetail(ErrInvalidInput, fmt::format("the expiry must not be after {}",
                                                        core::FormatDBTime(core::kLatestTime))));
  }
  auto text = randomID(env_, 32);
  if (!text) return Fail(Wrap(text.error(), "generate token"));
  auto row =
      db_.Q().CreateToken(ctx, {std::string(user_id), hashToken(*text),
                                core::FormatDBTime(env_.Now()), core::FormatDBTime(expires_at)});
  if (!row) return Fail(Wrap(row.error(), "create token"));
  core::log::Info("personal access token created",
                  {{"user_id", std::string(user_id)},
                   {"user_name", userDisplayName(ctx, db_, user_id)},
                   {"token_id", row->ID},
                   {"expires_at", expires_at}});
  return CreatedToken{tokenFromRow(*row), std::move(*text)};
}

Result<std::vector<Token>> TokenService::List(const core::Context& ctx, std::string_view user_id) {
  auto rows = db_.Q().ListTokensByUser(ctx, user_id);
  if (!rows) return Fail(Wrap(rows.error(), "list tokens"));
  std::vector<Token> out;
  out.reserve(rows->size());
  for (const auto& r : *rows) out.push_back(tokenFromRow(r));
  return out;
}

Result<void> TokenService::Revoke(const core::Context& ctx, int64_t id, std::string_view user_id) {
  auto done = db_.Q().RevokeToken(ctx, {core::FormatDBTime(env_.Now()), id, std::string(user_id)});
  if (!done) return Fail(Wrap(done.error(), "revoke token"));
  core::log::Info("personal access token revoked",
                  {{"user_id", std::string(user_id)},
                   {"user_name", userDisplayName(ctx, db_, user_id)},
                   {"token_id", id}});
  return {};
}

Result<User> TokenService::Authenticate(const core::Context& ctx, std::string_view token) {
  auto row = db_.Q().GetTokenByHash(ctx, hashToken(token));
  if (!row) {
    if (row.error().Is(db::ErrNoRows)) return Fail(ErrNotFound);
    return Fail(Wrap(row.error(), "get token"));
  }
  if (row->RevokedAt) return Fail(ErrNotFound);
  if (core::ParseDBTime(row->ExpiresAt) < env_.Now()) return Fail(ErrNotFound);
  auto owner = db_.Q().GetUser(ctx, row->UserID);
  if (!owner) {
    if (owner.error().Is(db::ErrNoRows)) return Fail(ErrNotFound);
    return Fail(Wrap(owner.error(), "get token owner"));
  }
  return userFromRow(*owner);
}

Result<int64_t> TokenService::CountRevoked(const core::Context& ctx) {
  auto n = db_.Q().CountRevokedTokens(ctx);
  if (!n) return Fail(Wrap(n.error(), "count revoked tokens"));
  return *n;
}

Result<int64_t> TokenService::DeleteRevoked(const core::Context& ctx, std::string_view actor) {
  auto n = db_.Q().DeleteRevokedTokens(ctx);
  if (!n) return Fail(Wrap(n.error(), "delete revoked tokens"));
  core::log::Info("revoked personal access tokens deleted",
                  {{"count", *n},
                   {"actor", std::string(actor)},
                   {"actor_name", userDisplayName(ctx, db_, actor)}});
  return *n;
}

}  // namespace tessary::services
