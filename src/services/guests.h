// GuestService: shared, reusable guest access codes handed out by administrators.
//
// A code looks like "7K3QZ-M9XTB-2HW4R-PDN6C": four groups of five symbols of the alphabet
// "0123456789ABCDEFGHJKMNPQRSTVWXYZ". It is stored in plain (so the link can be copied again)
// next to the SHA-256 of its normalised form, through which it is looked up. Redeeming an active
// code lets the caller open a guest session tied to it (SessionService::CreateGuest); revoking
// the code ends those sessions. Stateless over the shared pool; safe for concurrent use. The code
// itself is never logged.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "core/timefmt.h"
#include "services/audit.h"
#include "services/db/db.h"
#include "services/errors.h"
#include "services/scope.h"
#include "services/util.h"

namespace tessary::services {

// The longest label, in code points after trimming.
inline constexpr size_t kMaxGuestLabel = 80;
// The largest use limit a code may have.
inline constexpr int64_t kMaxGuestUses = 1000000;
// The validation errors of a scope and of a use limit (both also ErrInvalidInput), so that a form
// can show each beside its field.
inline constexpr core::Sentinel ErrBadScope{"invalid input", &ErrInvalidInput};
inline constexpr core::Sentinel ErrBadUseLimit{"invalid input", &ErrInvalidInput};
// The message for a use limit out of range.
inline constexpr std::string_view kUseLimitMessage =
    "the use limit must be a whole number from 1 to 1,000,000";
inline constexpr std::string_view kGuestCodeAlphabet = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";

struct GuestCode {
  int64_t ID = 0;
  std::string Label;
  std::string Code;
  std::string CreatedBy;  // the creating administrator's user id
  core::Time CreatedAt;
  std::optional<core::Time> ExpiresAt;   // absent: never expires
  std::optional<core::Time> RevokedAt;   // absent: not revoked
  AccessScope Scope;                     // what its guests see
  std::optional<int64_t> MaxUses;        // absent: any number of redemptions
  int64_t Uses = 0;                      // redemptions so far
  std::optional<core::Time> LastUsedAt;  // the latest redemption
  std::string LastUsedFrom;              // its network

  // Not revoked, and without expiry or expiring after `t`. (A used-up code is still active: the
  // sessions opened with it go on; it only takes no further redemption.)
  bool Active(core::Time t) const;
  // Every allowed redemption has been made.
  bool UsedUp() const { return MaxUses && Uses >= *MaxUses; }
  // "guest:" + the id in decimal ("guest:7"): the user id of the code's guests.
  std::string GuestUserID() const;
};

// A new code from 20 secure random bytes, each reduced to its low 5 bits.
Result<std::string> generateCode(core::Env& env = core::SystemEnv());
// Upper-cased, with everything outside the alphabet dropped ("7k3qz m9xtb" -> "7K3QZM9XTB").
std::string normalizeCode(std::string_view typed);
// The absolute link that redeems a guest code on the site at `origin`: `origin` + "/guest?code="
// + the code as a query component.
std::string GuestRedeemURL(std::string_view origin, std::string_view code);
// Lower-case hex SHA-256 of the normalised code.
std::string hashCode(std::string_view code);

// What a new code is to be.
struct GuestCodeSpec {
  std::string Label;
  std::optional<core::Time> ExpiresAt;  // absent: never expires
  AccessScope Scope;                    // default: everything
  std::optional<int64_t> MaxUses;       // absent: no limit
};

// One redemption: when, and from which network.
struct GuestCodeUse {
  core::Time At;
  std::string Network;
};

// The catalog scopes are checked against.
using CatalogSource = std::function<std::shared_ptr<const docs::Catalog>()>;

class GuestService {
 public:
  // `catalog`, when given, is what a scope must name products and versions of.
  explicit GuestService(db::DB& db, core::Env& env = core::SystemEnv(), CatalogSource catalog = {});

  // Creates a code. Validation errors match ErrInvalidInput: "invalid input: a label is
  // required", "invalid input: the label may have at most 80 characters", "invalid input: the
  // expiry must be in the future", "invalid input: the expiry must not be after
  // 2262-04-11T23:47:16Z" (core::kLatestTime, the latest time that can be read back). Others:
  // "generate guest code: ...", "create guest code: ...".
  Result<GuestCode> Create(const core::Context& ctx, std::string_view label,
                           std::string_view created_by, std::optional<core::Time> expires_at);
  // The same with a scope and a use limit, recorded in the audit log. After the checks above:
  // ErrBadScope "there is no product \"x\"" or "product \"x\" has no version \"9\"" for a
  // scope the catalog does not have, ErrBadUseLimit (kUseLimitMessage) for a limit outside 1 to
  // kMaxGuestUses.
  Result<GuestCode> Create(const core::Context& ctx, const GuestCodeSpec& spec,
                           const Actor& created_by);
  // Every code, revoked and expired ones included, newest first. Error: "list guest codes: ...".
  Result<std::vector<GuestCode>> List(const core::Context& ctx);
  // ErrNotFound, or "get guest code: ...".
  Result<GuestCode> Get(const core::Context& ctx, int64_t id);
  // Revokes the code and ends its sessions. ErrNotFound when there is no such code or it is
  // already revoked; "revoke guest code: ...", "end guest sessions: ...".
  // Recorded in the audit log.
  Result<void> Revoke(const core::Context& ctx, int64_t id, const Actor& actor);
  // The active code matching the typed text, its redemption counted and logged with `network`;
  // ErrNotFound when there is none or it is used up (a redemption is counted only while the code
  // has uses left, so concurrent redemptions never pass its limit). "redeem guest code: ...".
  Result<GuestCode> Redeem(const core::Context& ctx, std::string_view typed,
                           std::string_view network = {});
  // The newest `limit` redemptions of a code, newest first. Error: "list guest code uses: ...".
  Result<std::vector<GuestCodeUse>> Uses(const core::Context& ctx, int64_t id, int64_t limit);

 private:
  db::DB& db_;
  core::Env& env_;
  CatalogSource catalog_;
};

// A stored row as a GuestCode (unparsable times read as the zero time, an unreadable scope as
// AccessScope::Nothing()).
GuestCode guestCodeFromRow(const queries::GuestCode& row);

}  // namespace tessary::services
