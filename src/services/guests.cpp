/*
 * Creates, lists, revokes and redeems shared guest codes, storing each code with a SHA-256 hash of
 * its normalised form so that a typed code can be found by hash alone. Create validates the spec,
 * draws a random code, inserts the row, then writes a log line and an audit record. Redeem
 * normalises the typed text, finds the row by hash, checks that it is active and not used up, then
 * counts and records the use in one transaction. guestCodeFromRow turns every stored row into a
 * GuestCode, parsing its text times and its scope.
 */
#include "services/guests.h"

#include <fmt/format.h>

#include "core/crypto.h"
#include "core/log.h"
#include "core/unicode.h"
#include "core/url.h"
#include "services/errors.h"

namespace tessary::services {

// An expiry equal to `t` already makes the code inactive, because it must be strictly later.
bool GuestCode::Active(core::Time t) const { return !RevokedAt && (!ExpiresAt || *ExpiresAt > t); }

std::string GuestCode::GuestUserID() const { return fmt::format("guest:{}", ID); }

Result<std::string> generateCode(core::Env& env) {
  auto bytes = env.RandomBytes(20);
  if (!bytes) return Fail(bytes.error());
  std::string code;
  code.reserve(23);
  // The 20 bytes give 20 symbols, and a dash before the 6th, 11th and 16th makes four groups of
  // five: 23 characters, as reserved. Masking with 31 yields 0 to 31, one index for each symbol of
  // the 32-symbol alphabet.
  for (size_t i = 0; i < bytes->size(); ++i) {
    if (i == 5 || i == 10 || i == 15) code.push_back('-');
    code.push_back(kGuestCodeAlphabet[static_cast<unsigned char>((*bytes)[i]) & 31]);
  }
  return code;
}

std::string GuestRedeemURL(std::string_view origin, std::string_view code) {
  // Only the code is escaped, as a query component; the origin is used as given.
  return std::string(origin) + "/guest?code=" + core::QueryEscape(code);
}

std::string normalizeCode(std::string_view typed) {
  std::string upper = core::ToUpper(typed);
  std::string out;
  for (char c : upper) {
    // Dashes, spaces and anything else outside the alphabet are dropped, so a code typed with or
    // without separators, in either case, normalises to the same string.
    if (kGuestCodeAlphabet.find(c) != std::string_view::npos) out.push_back(c);
  }
  return out;
}

std::string hashCode(std::string_view code) {
  // Normalising before hashing lets the hash stored at creation match the one Redeem computes from
  // typed text.
  return core::HexEncode(core::SHA256(normalizeCode(code)));
}

GuestCode guestCodeFromRow(const queries::GuestCode& row) {
  GuestCode g{.ID = row.ID,
              .Label = row.Label,
              .Code = row.Code,
              .CreatedBy = row.CreatedBy,
              .CreatedAt = core::ParseDBTime(row.CreatedAt)};
  if (row.ExpiresAt) g.ExpiresAt = core::ParseDBTime(*row.ExpiresAt);
  if (row.RevokedAt) g.RevokedAt = core::ParseDBTime(*row.RevokedAt);
  // A scope that cannot be read opens nothing rather than everything.
  g.Scope = AccessScope::Decode(row.Scope.value_or("")).value_or(AccessScope::Nothing());
  g.MaxUses = row.MaxUses;
  g.Uses = row.Uses;
  if (row.LastUsedAt) g.LastUsedAt = core::ParseDBTime(*row.LastUsedAt);
  g.LastUsedFrom = row.LastUsedFrom.value_or("");
  return g;
}

GuestService::GuestService(db::DB& db, core::Env& env, CatalogSource catalog)
    : db_(db), env_(env), catalog_(std::move(catalog)) {}

Result<GuestCode> GuestService::Create(const core::Context& ctx, std::string_view label,
                                       std::string_view created_by,
                                       std::optional<core::Time> expires_at) {
  // Delegates with the default scope and no use limit, building the audit actor from the id alone.
  return Create(ctx, GuestCodeSpec{.Label = std::string(label), .ExpiresAt = expires_at},
                Actor(created_by));
}

Result<GuestCode> GuestService::Create(const core::Context& ctx, const GuestCodeSpec& spec,
                                       const Actor& by) {
  const std::string_view created_by = by.ID;
  const std::optional<core::Time>& expires_at = spec.ExpiresAt;
  std::string_view trimmed = core::TrimSpace(spec.Label);
  // The checks run in a fixed order and the first failure is returned: empty label, label not
  // plain text, label too long (counted in code points, not bytes), expiry, scope, then use limit.
  if (trimmed.empty()) return Fail(WithDetail(ErrInvalidInput, "a label is required"));
  if (!core::PlainText(trimmed)) {
    return Fail(WithDetail(ErrInvalidInput,
                           "the label may hold letters, digits, spaces and punctuation only"));
  }
  if (core::CodePointCount(trimmed) > kMaxGuestLabel) {
    return Fail(WithDetail(
        ErrInvalidInput, fmt::format("the label may have at most {} characters", kMaxGuestLabel)));
  }
  core::Time now = env_.Now();
  // An expiry equal to now is refused too, since Active needs an expiry strictly later than the
  // time checked.
  if (expires_at && !(*expires_at > now)) {
    return Fail(WithDetail(ErrInvalidInput, "the expiry must be in the future"));
  }
  if (expires_at && *expires_at > core::kLatestTime) {
    return Fail(WithDetail(ErrInvalidInput, fmt::format("the expiry must not be after {}",
                                                        core::FormatDBTime(core::kLatestTime))));
  }
  if (!spec.Scope.Everything()) {
    // Without a catalog source, or when it yields none, `missing` stays empty and any scope is
    // accepted.
    const auto catalog = catalog_ ? catalog_() : nullptr;
    if (std::string missing = catalog ? spec.Scope.Missing(*catalog) : ""; !missing.empty()) {
      return Fail(WithDetail(ErrBadScope, missing));
    }
  }
  // A limit of 0 or 1,000,001 fails and 1 or 1,000,000 passes; an absent limit means no limit.
  if (spec.MaxUses && (*spec.MaxUses < 1 || *spec.MaxUses > kMaxGuestUses)) {
    return Fail(WithDetail(ErrBadUseLimit, kUseLimitMessage));
  }
  auto code = generateCode(env_);
  if (!code) return Fail(Wrap(code.error(), "generate guest code"));
  std::optional<std::string> expiry;
  if (expires_at) expiry = core::FormatDBTime(*expires_at);
  std::optional<std::string> scope;
  // A scope of everything is stored as NULL, and any other scope in encoded form.
  if (!spec.Scope.Everything()) scope = spec.Scope.Encode();
  // The row holds the plain code next to its hash. The result is built from the row the insert
  // returns, not from the spec.
  auto row = db_.Q().CreateGuestCode(
      ctx, {std::string(trimmed), *code, hashCode(*code), std::string(created_by),
            core::FormatDBTime(now), expiry, scope, spec.MaxUses});
  if (!row) return Fail(Wrap(row.error(), "create guest code"));
  GuestCode g = guestCodeFromRow(*row);
  // The log line names the code by id and never carries the code itself.
  core::log::Info("guest code created", {{"code_id", g.ID},
                                         {"label", g.Label},
                                         {"expires_at", expires_at},  // null when absent
                                         {"scope", g.Scope.Describe()},
                                         {"max_uses", spec.MaxUses},
                                         {"actor", std::string(created_by)},
                                         {"actor_name", userDisplayName(ctx, db_, created_by)}});
  (void)RecordAudit(ctx, db_, env_, by, kAuditGuestCodeCreate, fmt::format("guest code {}", g.ID),
                    {{"label", g.Label},
                     {"scope", g.Scope.Describe()},
                     {"max_uses", g.MaxUses ? std::to_string(*g.MaxUses) : "no limit"},
                     {"expires_at", expiry.value_or("never")}});
  // The audit call's result is discarded above, so a failed audit write neither fails nor undoes
  // the creation.
  return g;
}

Result<std::vector<GuestCode>> GuestService::List(const core::Context& ctx) {
  auto rows = db_.Q().ListGuestCodes(ctx);
  if (!rows) return Fail(Wrap(rows.error(), "list guest codes"));
  std::vector<GuestCode> out;
  out.reserve(rows->size());
  for (const auto& r : *rows) out.push_back(guestCodeFromRow(r));
  return out;
}

Result<GuestCode> GuestService::Get(const core::Context& ctx, int64_t id) {
  auto row = db_.Q().GetGuestCode(ctx, id);
  if (!row) {
    // A missing row becomes the ErrNotFound sentinel, and other errors are wrapped.
    if (row.error().Is(db::ErrNoRows)) return Fail(ErrNotFound);
    return Fail(Wrap(row.error(), "get guest code"));
  }
  return guestCodeFromRow(*row);
}

Result<void> GuestService::Revoke(const core::Context& ctx, int64_t id, const Actor& by) {
  const std::string_view actor = by.ID;
  auto n = db_.Q().RevokeGuestCode(ctx, {core::FormatDBTime(env_.Now()), id});
  if (!n) return Fail(Wrap(n.error(), "revoke guest code"));
  // No changed row means either no such code or a code already revoked.
  if (*n == 0) return Fail(ErrNotFound);
  // Sessions are ended only after the revocation is stored. If ending them fails, the code stays
  // revoked and the error is returned.
  auto ended = db_.Q().DeleteSessionsByGuestCode(ctx, id);
  if (!ended) return Fail(Wrap(ended.error(), "end guest sessions"));
  core::log::Info("guest code revoked", {{"code_id", id},
                                         {"actor", std::string(actor)},
                                         {"actor_name", userDisplayName(ctx, db_, actor)}});
  AuditDetails details;
  // The label is read after revoking; if this read fails, the audit entry is written without it.
  if (auto code = db_.Q().GetGuestCode(ctx, id)) details.emplace_back("label", code->Label);
  (void)RecordAudit(ctx, db_, env_, by, kAuditGuestCodeRevoke, fmt::format("guest code {}", id),
                    details);
  return {};
}

Result<GuestCode> GuestService::Redeem(const core::Context& ctx, std::string_view typed,
                                       std::string_view network) {
  std::string normal = normalizeCode(typed);
  // Text with no symbol from the alphabet is refused without a query.
  if (normal.empty()) return Fail(ErrNotFound);
  auto row = db_.Q().GetGuestCodeByHash(ctx, core::HexEncode(core::SHA256(normal)));
  if (!row) {
    if (row.error().Is(db::ErrNoRows)) return Fail(ErrNotFound);
    return Fail(Wrap(row.error(), "redeem guest code"));
  }
  GuestCode g = guestCodeFromRow(*row);
  const core::Time now = env_.Now();
  // This check uses a read made outside the transaction. The transaction below decides the count,
  // so a code used up in between is still refused.
  if (!g.Active(now) || g.UsedUp()) return Fail(ErrNotFound);
  // The count and the log entry go together; the count only moves while uses are left, so the
  // limit holds however many redeem at once.
  bool counted = false;
  auto done = db_.WithTx(ctx, [&](queries::Queries& q) -> Result<void> {
    auto n = q.CountGuestCodeUse(ctx, g.ID);
    if (!n) return Fail(n.error());
    // Zero counted rows means no use was left when the transaction ran, so nothing is written and
    // Redeem reports ErrNotFound.
    if (*n == 0) return {};
    counted = true;
    // As text even when empty (an empty view may carry no pointer, which binds as NULL).
    return q.InsertGuestCodeUse(ctx, g.ID, core::FormatDBTime(now), std::string(network));
  });
  if (!done) return Fail(Wrap(done.error(), "redeem guest code"));
  if (!counted) return Fail(ErrNotFound);
  // The returned GuestCode is updated in memory to match what the transaction stored, without
  // reading the row again.
  ++g.Uses;
  // `now` goes through the stored text form so the returned time has the precision a later read of
  // the row would give.
  g.LastUsedAt = core::ParseDBTime(core::FormatDBTime(now));
  g.LastUsedFrom = std::string(network);
  core::log::Info("guest code redeemed", {{"code_id", g.ID}, {"label", g.Label}});
  return g;
}

Result<std::vector<GuestCodeUse>> GuestService::Uses(const core::Context& ctx, int64_t id,
                                                     int64_t limit) {
  auto rows = db_.Q().ListGuestCodeUses(ctx, id, limit);
  if (!rows) return Fail(Wrap(rows.error(), "list guest code uses"));
  std::vector<GuestCodeUse> out;
  out.reserve(rows->size());
  for (const auto& r : *rows) out.push_back({core::ParseDBTime(r.UsedAt), r.Network});
  return out;
}

}  // namespace tessary::services
