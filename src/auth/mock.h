// MockProvider: the development identity provider.
//
// A fixed list of users read at start from a JSON fixture file (a top-level array of objects
// with "sub", "email", "displayName" and "groups"; member names match without regard to case,
// others are ignored, a missing member leaves the field empty, an empty array is valid). The
// login page lists the users in file order; a login as one of them issues a short-lived token
// and verifies it at once:
//
//   auto mock = auth::NewMockProvider(cfg.MockAuthFile);
//   auto token = (*mock)->IssueToken(sub);              // "unknown mock user \"x\""
//   auto user = (*mock)->Verify(req.Context(), *token);  // "verify mock token: ..."
//
// Tokens are HS256 JSON Web Tokens signed with 32 random bytes drawn when the provider is
// created. The key is held only in memory (never written, logged or configured), so a token
// verifies only in the provider that issued it. Only "HS256" is accepted; "exp" and "nbf" are
// checked without leeway.
//
// A MockProvider is read-only after creation: every method is safe to call from several threads.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "auth/auth.h"
#include "core/context.h"
#include "core/env.h"
#include "core/error.h"
#include "core/timefmt.h"

namespace tessary::auth {

// One entry of the fixture file.
struct MockUser {
  std::string Sub;
  std::string Email;
  std::string DisplayName;
  std::vector<std::string> Groups;

  bool operator==(const MockUser&) const = default;
};

struct MockOptions {
  // The clock of the tokens' "iat" and "exp" and of their verification, and the source of the
  // signing key. Default: the system's.
  core::Env* env = &core::SystemEnv();
};

class MockProvider {
 public:
  MockProvider(const MockProvider&) = delete;
  MockProvider& operator=(const MockProvider&) = delete;

  // The fixture users in file order (entries sharing a "sub" included).
  const std::vector<MockUser>& Users() const { return users_; }

  // A signed token for the first fixture user whose "sub" equals `sub` exactly, valid for one
  // hour. Error: "unknown mock user <sub>" (`sub` in core::Quote form).
  Result<std::string> IssueToken(std::string_view sub) const;

  // The user carried by a token this provider issued. Error: "verify mock token: ...".
  Result<User> Verify(const core::Context& ctx, std::string_view token) const;

 private:
  MockProvider() = default;
  friend Result<std::unique_ptr<MockProvider>> NewMockProvider(const std::string& path,
                                                               MockOptions options);
  friend struct MockProviderTestPeer;
  core::Time now() const;

  std::vector<MockUser> users_;
  std::string key_;  // 32 random bytes
  MockOptions options_;
};

// Reads and decodes the fixture file and draws the signing key; logs "loaded mock auth fixture"
// with the path and the number of users. Errors: "read mock auth file: ...",
// "parse mock auth file: ...".
Result<std::unique_ptr<MockProvider>> NewMockProvider(const std::string& path,
                                                      MockOptions options = {});

// The users of `provider` in file order; empty when there is no provider.
std::vector<MockUser> MockUsers(const MockProvider* provider);

}  // namespace tessary::auth
