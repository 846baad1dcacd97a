// TokenService: personal access tokens for the REST API.
//
// A token is 43 characters of unpadded URL-safe Base64 over 32 secure random bytes; only its
// SHA-256 (hex) is stored, and the text exists only in the answer to Create. An authenticated
// token acts as its owner with the owner's groups of the latest login. Every reason to reject a
// token answers ErrNotFound. The token text is never logged. Safe for concurrent use.
//
// Each token has a name chosen when minting and a scope: kScopeRead (search and reading only) or
// kScopeAdmin (all that its owner may do). Authenticate notes each use in memory only; FlushUses
// writes the time of the latest use of each token to the database, at most once a minute per
// token, so that no request waits for that write.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "core/timefmt.h"
#include "services/audit.h"
#include "services/db/db.h"
#include "services/users.h"
#include "services/util.h"

namespace tessary::services {

inline constexpr std::string_view kScopeRead = "read";
inline constexpr std::string_view kScopeAdmin = "admin";
inline constexpr size_t kMaxTokenName = 100;  // code points

struct Token {
  int64_t ID = 0;
  core::Time CreatedAt;
  core::Time ExpiresAt;
  std::optional<core::Time> RevokedAt;  // absent while not revoked
  std::string Name;
  std::string Scope;                     // kScopeRead or kScopeAdmin
  std::optional<core::Time> LastUsedAt;  // absent when never used (or not yet written)
};

// A token that authenticated: its owner, its id and its scope.
struct TokenUse {
  User Owner;
  int64_t TokenID = 0;
  std::string Scope;
};

// A token just made: its record and its text, to be shown once.
struct CreatedToken {
  Token Record;
  std::string Text;
};

// Lower-case hex SHA-256 of the token text: the stored token_hash.
std::string hashToken(std::string_view token);

class TokenService {
 public:
  explicit TokenService(db::DB& db, core::Env& env = core::SystemEnv());

  // Mints a token for `user_id` expiring at `expires_at`. An expiry after core::kLatestTime
  // (which could not be read back) matches ErrInvalidInput: "invalid input: the expiry must not
  // be after 2262-04-11T23:47:16Z". Errors: "generate token: ...", "create token: ...".
  Result<CreatedToken> Create(const core::Context& ctx, const Actor& user_id,
                              core::Time expires_at);
  // The same with a name (trimmed; 1 to kMaxTokenName characters of plain text) and a scope
  // (kScopeRead or kScopeAdmin); the three-argument form names the token "token" with the scope
  // "admin". Other names and scopes match ErrInvalidInput: "a token name is required", "the
  // token name may have at most 100 characters", "the token name may hold letters, digits,
  // spaces and punctuation only", "the scope must be \"read\" or \"admin\"". Both forms record
  // the minting (name, scope, expiry; never the token) in the audit log.
  Result<CreatedToken> Create(const core::Context& ctx, const Actor& user_id, core::Time expires_at,
                              std::string_view name, std::string_view scope);
  // The user's tokens, revoked and expired ones included, newest first, with the uses noted so
  // far written first. Error: "list tokens: ...".
  Result<std::vector<Token>> List(const core::Context& ctx, std::string_view user_id);
  // Revokes the token when it belongs to `user_id` (recorded in the audit log); any other id
  // changes nothing and succeeds. Error: "revoke token: ...".
  Result<void> Revoke(const core::Context& ctx, int64_t id, const Actor& user_id);
  // The owner of a valid token: ErrNotFound when unknown, revoked, expired or ownerless.
  // Errors: "get token: ...", "get token owner: ...".
  Result<User> Authenticate(const core::Context& ctx, std::string_view token);
  // As Authenticate, with the token's id and scope; notes the use (see FlushUses).
  Result<TokenUse> AuthenticateUse(const core::Context& ctx, std::string_view token);
  // Writes the noted uses whose token has not been written for a minute; returns how many it
  // wrote. A failed write keeps the use for the next call. Error: "record token use: ...".
  Result<int64_t> FlushUses(const core::Context& ctx);
  // Error: "count revoked tokens: ...".
  Result<int64_t> CountRevoked(const core::Context& ctx);
  // Deletes every revoked token of every user; returns how many. Error: "delete revoked tokens:
  // ...".
  Result<int64_t> DeleteRevoked(const core::Context& ctx, const Actor& actor);

 private:
  db::DB& db_;
  core::Env& env_;
  std::mutex usesMu_;
  std::map<int64_t, core::Time> used_;     // latest use not yet written, by token id
  std::map<int64_t, core::Time> written_;  // when each token's use was last written
};

}  // namespace tessary::services
