// TokenService: personal access tokens for the REST API.
//
// A token is 43 characters of unpadded URL-safe Base64 over 32 secure random bytes; only its
// SHA-256 (hex) is stored, and the text exists only in the answer to Create. An authenticated
// token acts as its owner with the owner's groups of the latest login. Every reason to reject a
// token answers ErrNotFound. The token text is never logged. Safe for concurrent use.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "core/timefmt.h"
#include "services/db/db.h"
#include "services/users.h"
#include "services/util.h"

namespace tessary::services {

struct Token {
  int64_t ID = 0;
  core::Time CreatedAt;
  core::Time ExpiresAt;
  std::optional<core::Time> RevokedAt;  // absent while not revoked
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
  Result<CreatedToken> Create(const core::Context& ctx, std::string_view user_id,
                              core::Time expires_at);
  // The user's tokens, revoked and expired ones included, newest first. Error: "list tokens: ...".
  Result<std::vector<Token>> List(const core::Context& ctx, std::string_view user_id);
  // Revokes the token when it belongs to `user_id`; any other id changes nothing and succeeds.
  // Error: "revoke token: ...".
  Result<void> Revoke(const core::Context& ctx, int64_t id, std::string_view user_id);
  // The owner of a valid token: ErrNotFound when unknown, revoked, expired or ownerless.
  // Errors: "get token: ...", "get token owner: ...".
  Result<User> Authenticate(const core::Context& ctx, std::string_view token);
  // Error: "count revoked tokens: ...".
  Result<int64_t> CountRevoked(const core::Context& ctx);
  // Deletes every revoked token of every user; returns how many. Error: "delete revoked tokens:
  // ...".
  Result<int64_t> DeleteRevoked(const core::Context& ctx, std::string_view actor);

 private:
  db::DB& db_;
  core::Env& env_;
};

}  // namespace tessary::services
