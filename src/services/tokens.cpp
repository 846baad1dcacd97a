/*
 * Personal access tokens are minted, listed, revoked, authenticated and purged over the shared
 * database, with only the hash of each token's text ever sent to it. Create validates the trimmed
 * name, the scope and the expiry before it generates anything or writes a row. AuthenticateUse
 * looks a token up by hash and notes each successful use in `used_` under `usesMu_`. FlushUses
 * later drains that map into last_used_at, throttled per token through `written_`. List calls
 * FlushUses first, so its LastUsedAt values include the uses noted so far.
 */
#include "services/tokens.h"

#include <fmt/format.h>

#include "core/crypto.h"
#include "core/log.h"
#include "core/unicode.h"
#include "services/errors.h"

namespace tessary::services {

namespace {

// The braces fill the fields in declaration order and leave RevokedAt and LastUsedAt empty; the
// lines below fill them only when the row's nullable column is present.
Token tokenFromRow(const queries::PersonalAccessToken& row) {
  Token t{row.ID,
          core::ParseDBTime(row.CreatedAt),
          core::ParseDBTime(row.ExpiresAt),
          {},
          row.Name,
          row.Scope,
          {}};
  if (row.RevokedAt) t.RevokedAt = core::ParseDBTime(*row.RevokedAt);
  if (row.LastUsedAt) t.LastUsedAt = core::ParseDBTime(*row.LastUsedAt);
  return t;
}

// Why a token name or scope cannot be stored, or "" when it can.
std::string tokenProblem(std::string_view name, std::string_view scope) {
  // The checks run in order and only the first failing reason is returned; callers pass a trimmed
  // name, so a name of spaces only fails here.
  if (name.empty()) return "a token name is required";
  // The limit counts code points, not bytes, so 100 multi-byte characters still pass.
  if (core::CodePointCount(name) > kMaxTokenName) {
    return fmt::format("the token name may have at most {} characters", kMaxTokenName);
  }
  if (!core::PlainText(name)) {
    return "the token name may hold letters, digits, spaces and punctuation only";
  }
  // The comparison is exact, so "Read" or "admin " is refused.
  if (scope != kScopeRead && scope != kScopeAdmin) return "the scope must be \"read\" or \"admin\"";
  return "";
}

}  // namespace

// The same function hashes the text at minting and at lookup. Passing the stored hash as a token
// therefore fails, because it is hashed again.
std::string hashToken(std::string_view token) { return core::HexEncode(core::SHA256(token)); }

TokenService::TokenService(db::DB& db, core::Env& env) : db_(db), env_(env) {}

Result<CreatedToken> TokenService::Create(const core::Context& ctx, const Actor& user_id,
                                          core::Time expires_at) {
  return Create(ctx, user_id, expires_at, "token", kScopeAdmin);
}

Result<CreatedToken> TokenService::Create(const core::Context& ctx, const Actor& owner,
                                          core::Time expires_at, std::string_view name,
                                          std::string_view scope) {
  const std::string_view user_id = owner.ID;
  const std::string_view trimmed = core::TrimSpace(name);
  // Validation comes before the random text and the insert, so refused input writes nothing and
  // uses no randomness.
  if (std::string problem = tokenProblem(trimmed, scope); !problem.empty()) {
    return Fail(WithDetail(ErrInvalidInput, problem));
  }
  // The comparison is strict: an expiry equal to the limit is accepted and anything later is
  // refused.
  if (expires_at > core::kLatestTime) {
    return Fail(WithDetail(ErrInvalidInput, fmt::format("the expiry must not be after {}",
                                                        core::FormatDBTime(core::kLatestTime))));
  }
  auto text = randomID(env_, 32);
  if (!text) return Fail(Wrap(text.error(), "generate token"));
  auto row = db_.Q().CreateToken(
      ctx, {std::string(user_id), hashToken(*text), core::FormatDBTime(env_.Now()),
            core::FormatDBTime(expires_at), std::string(trimmed), std::string(scope)});
  if (!row) return Fail(Wrap(row.error(), "create token"));
  // The log line carries the token's id, name and scope but not its text. The audit result is
  // discarded, so a failed audit write does not fail the minting.
  core::log::Info("personal access token created",
                  {{"user_id", std::string(user_id)},
                   {"user_name", userDisplayName(ctx, db_, user_id)},
                   {"token_id", row->ID},
                   {"token_name", row->Name},
                   {"scope", row->Scope},
                   {"expires_at", expires_at}});
  (void)RecordAudit(ctx, db_, env_, owner, kAuditTokenCreate, fmt::format("token {}", row->ID),
                    {{"name", row->Name}, {"scope", row->Scope}, {"expires_at", row->ExpiresAt}});
  // This is the only place the plain text leaves the service; the database holds only its hash.
  return CreatedToken{tokenFromRow(*row), std::move(*text)};
}

Result<std::vector<Token>> TokenService::List(const core::Context& ctx, std::string_view user_id) {
  // A failed flush is only logged, and the listing still goes ahead with the values already
  // stored.
  if (auto flushed = FlushUses(ctx); !flushed) {
    core::log::Warn("recording token use", {{"error", flushed.error()}});
  }
  auto rows = db_.Q().ListTokensByUser(ctx, user_id);
  if (!rows) return Fail(Wrap(rows.error(), "list tokens"));
  std::vector<Token> out;
  out.reserve(rows->size());
  for (const auto& r : *rows) out.push_back(tokenFromRow(r));
  return out;
}

Result<void> TokenService::Revoke(const core::Context& ctx, int64_t id, const Actor& owner) {
  const std::string_view user_id = owner.ID;
  // The update matches both id and owner; `*done` is the number of rows changed, 0 for someone
  // else's token or an unknown id.
  auto done = db_.Q().RevokeToken(ctx, {core::FormatDBTime(env_.Now()), id, std::string(user_id)});
  if (!done) return Fail(Wrap(done.error(), "revoke token"));
  // The audit entry needs a changed row, but the log line below is written on every successful
  // call, even when nothing changed.
  if (*done > 0) {
    (void)RecordAudit(ctx, db_, env_, owner, kAuditTokenRevoke, fmt::format("token {}", id), {});
  }
  core::log::Info("personal access token revoked",
                  {{"user_id", std::string(user_id)},
                   {"user_name", userDisplayName(ctx, db_, user_id)},
                   {"token_id", id}});
  return {};
}

Result<User> TokenService::Authenticate(const core::Context& ctx, std::string_view token) {
  // Authenticate goes through AuthenticateUse, so it also notes the use.
  auto use = AuthenticateUse(ctx, token);
  if (!use) return Fail(use.error());
  return std::move(use->Owner);
}

Result<TokenUse> TokenService::AuthenticateUse(const core::Context& ctx, std::string_view token) {
  auto row = db_.Q().GetTokenByHash(ctx, hashToken(token));
  if (!row) {
    // An unknown hash, like every other rejection below, answers ErrNotFound; only real database
    // failures are wrapped.
    if (row.error().Is(db::ErrNoRows)) return Fail(ErrNotFound);
    return Fail(Wrap(row.error(), "get token"));
  }
  if (row->RevokedAt) return Fail(ErrNotFound);
  const core::Time now = env_.Now();
  // Strict less-than: a token still authenticates at the exact instant of its expiry and fails one
  // second later.
  if (core::ParseDBTime(row->ExpiresAt) < now) return Fail(ErrNotFound);
  auto owner = db_.Q().GetUser(ctx, row->UserID);
  if (!owner) {
    if (owner.error().Is(db::ErrNoRows)) return Fail(ErrNotFound);
    return Fail(Wrap(owner.error(), "get token owner"));
  }
  {
    // The use is noted only after every check passed; a later use of the same token overwrites the
    // earlier one, so the map keeps the latest.
    std::lock_guard lock(usesMu_);
    used_[row->ID] = now;
  }
  return TokenUse{userFromRow(*owner), row->ID, row->Scope};
}

Result<int64_t> TokenService::FlushUses(const core::Context& ctx) {
  const core::Time now = env_.Now();
  std::vector<std::pair<int64_t, core::Time>> due;
  {
    std::lock_guard lock(usesMu_);
    // Under the lock, a use is due when its token was never written or was last written at least a
    // minute ago. A due use is taken out of `used_`, and `written_` is set before the database
    // write, so a concurrent flush cannot take it too. Example: written at 0s, used at 30s,
    // flushed at 30s → skipped (30 < 60); flushed at 61s → due, and the use time 30s is written.
    for (auto it = used_.begin(); it != used_.end();) {
      auto w = written_.find(it->first);
      if (w != written_.end() && now - w->second < std::chrono::minutes(1)) {
        ++it;
        continue;
      }
      due.emplace_back(*it);
      written_[it->first] = now;
      it = used_.erase(it);
    }
  }
  int64_t n = 0;
  // The writes run outside the lock, so authentications never wait on the database.
  for (size_t i = 0; i < due.size(); ++i) {
    auto done = db_.Q().TouchToken(ctx, due[i].first, core::FormatDBTime(due[i].second));
    if (!done) {
      // What was not written waits for the next call.
      std::lock_guard lock(usesMu_);
      // Only the failed entry and the ones after it go back. try_emplace keeps a newer use noted
      // meanwhile, and erasing `written_` makes them due again on the next call.
      for (size_t j = i; j < due.size(); ++j) {
        used_.try_emplace(due[j].first, due[j].second);
        written_.erase(due[j].first);
      }
      return Fail(Wrap(done.error(), "record token use"));
    }
    // The count includes only rows actually written.
    ++n;
  }
  return n;
}

Result<int64_t> TokenService::CountRevoked(const core::Context& ctx) {
  auto n = db_.Q().CountRevokedTokens(ctx);
  if (!n) return Fail(Wrap(n.error(), "count revoked tokens"));
  return *n;
}

Result<int64_t> TokenService::DeleteRevoked(const core::Context& ctx, const Actor& by) {
  const std::string_view actor = by.ID;
  // The delete ignores the actor and removes revoked tokens of all users; the actor appears only
  // in the log and audit entries.
  auto n = db_.Q().DeleteRevokedTokens(ctx);
  if (!n) return Fail(Wrap(n.error(), "delete revoked tokens"));
  core::log::Info("revoked personal access tokens deleted",
                  {{"count", *n},
                   {"actor", std::string(actor)},
                   {"actor_name", userDisplayName(ctx, db_, actor)}});
  (void)RecordAudit(ctx, db_, env_, by, kAuditTokensDeleteRevoked, "revoked tokens",
                    {{"count", std::to_string(*n)}});
  return *n;
}

}  // namespace tessary::services
