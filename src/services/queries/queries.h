// The query layer: every statement the services run, one unit per table.
//
// Queries is built over a db::Querier: on the Pool each call borrows a connection for its one
// statement (safe for concurrent use); inside a Tx every call runs on the transaction's
// connection. Parameters are always bound, never spliced into the SQL. Kinds of operation:
// "one" returns the row or db::ErrNoRows, "many" a possibly empty list, "exec" nothing and
// "execrows" the number of rows changed. Errors are the database's, unwrapped; the services add
// their own context.
//
// Timestamps are database text ("2026-10-04T21:45:26Z") and are passed and returned as such.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "services/db/pool.h"

namespace tessary::services::queries {

using core::Context;

// ---- Rows --------------------------------------------------------------------------------------

struct User {
  std::string ID;
  std::string Email;
  std::string DisplayName;
  std::string Groups;  // JSON array of group names
  std::string CreatedAt;
  std::string UpdatedAt;
};

// A user with the count of their live sessions and usable tokens.
struct Person {
  User Row;
  int64_t Sessions = 0;
  int64_t Tokens = 0;
};

struct Session {
  std::string ID;
  std::string UserID;
  std::string Groups;  // JSON array snapshot taken at login
  std::string CreatedAt;
  std::string ExpiresAt;
  std::optional<int64_t> GuestCodeID;
};

struct PersonalAccessToken {
  int64_t ID = 0;
  std::string UserID;
  std::string TokenHash;
  std::string CreatedAt;
  std::string ExpiresAt;
  std::optional<std::string> RevokedAt;
  std::string Name;
  std::string Scope;
  std::optional<std::string> LastUsedAt;
};

struct GuestCode {
  int64_t ID = 0;
  std::string Label;
  std::string Code;
  std::string CodeHash;
  std::string CreatedBy;
  std::string CreatedAt;
  std::optional<std::string> ExpiresAt;
  std::optional<std::string> RevokedAt;
  std::optional<std::string> Scope;  // NULL: everything
  std::optional<int64_t> MaxUses;    // NULL: no limit
  int64_t Uses = 0;
  // The latest redemption (not filled by CreateGuestCode).
  std::optional<std::string> LastUsedAt;
  std::optional<std::string> LastUsedFrom;
};

struct GuestCodeUse {
  std::string UsedAt;
  std::string Network;
};

struct AuditEntry {
  int64_t ID = 0;
  std::string At;
  std::string ActorID;
  std::string ActorName;
  std::string Action;
  std::string Object;
  std::string Details;  // a JSON object
  std::string Network;
};

// A person named in the audit log, with the display name of their latest entry.
struct AuditActor {
  std::string ID;
  std::string Name;
};

struct DocumentState {
  std::string Key;
  std::string Book;
  int64_t Size = 0;
  int64_t MtimeNs = 0;
  std::string ContentHash;
};

struct VersionDocumentCount {
  std::string Product;
  std::string Version;
  int64_t Documents = 0;
};

struct IndexRun {
  int64_t ID = 0;
  std::string Mode;
  std::string Trigger;
  std::optional<std::string> TriggeredBy;
  std::string Status;
  std::string StartedAt;
  std::optional<std::string> FinishedAt;
  int64_t Added = 0;
  int64_t Updated = 0;
  int64_t Removed = 0;
  int64_t Unchanged = 0;
  int64_t Failed = 0;
  std::string Error;
};

// ---- Parameters, in the order they are bound ---------------------------------------------------

struct UpsertUserParams {
  std::string ID;
  std::string Email;
  std::string DisplayName;
  std::string Groups;
  std::string CreatedAt;
  std::string UpdatedAt;
};

struct UpdateUserProfileParams {
  std::string Email;
  std::string DisplayName;
  std::string UpdatedAt;
  std::string ID;
};

struct CreateSessionParams {
  std::string ID;
  std::string UserID;
  std::string Groups;
  std::string CreatedAt;
  std::string ExpiresAt;
  std::optional<int64_t> GuestCodeID;
};

struct CreateTokenParams {
  std::string UserID;
  std::string TokenHash;
  std::string CreatedAt;
  std::string ExpiresAt;
  std::string Name;
  std::string Scope;
};

struct RevokeTokenParams {
  std::string RevokedAt;
  int64_t ID = 0;
  std::string UserID;
};

struct CreateGuestCodeParams {
  std::string Label;
  std::string Code;
  std::string CodeHash;
  std::string CreatedBy;
  std::string CreatedAt;
  std::optional<std::string> ExpiresAt;
  std::optional<std::string> Scope;
  std::optional<int64_t> MaxUses;
};

struct InsertAuditParams {
  std::string At;
  std::string ActorID;
  std::string ActorName;
  std::string Action;
  std::string Object;
  std::string Details;
  std::string Network;
};

// The filters of ListAudit: "" and 0 mean none.
struct ListAuditParams {
  std::string Action;
  std::string ActorID;
  int64_t BeforeID = 0;  // only entries with a smaller id
  int64_t Limit = 50;
};

struct RevokeGuestCodeParams {
  std::string RevokedAt;
  int64_t ID = 0;
};

struct UpsertDocumentParams {
  std::string Key;
  std::string Product;
  std::string Version;
  std::string Slug;
  std::string Book;
  std::string Title;
  int64_t Size = 0;
  int64_t MtimeNs = 0;
  std::string ContentHash;
  std::string IndexedAt;
};

struct CreateIndexRunParams {
  std::string Mode;
  std::string Trigger;
  std::optional<std::string> TriggeredBy;
  std::string StartedAt;
};

struct FinishIndexRunParams {
  std::string Status;
  std::string FinishedAt;
  int64_t Added = 0;
  int64_t Updated = 0;
  int64_t Removed = 0;
  int64_t Unchanged = 0;
  int64_t Failed = 0;
  std::string Error;
  int64_t ID = 0;
};

// ---- Operations --------------------------------------------------------------------------------

class Queries {
 public:
  explicit Queries(db::Querier& q) : q_(&q) {}

  // users
  Result<User> UpsertUser(const Context& ctx, const UpsertUserParams& p);
  Result<User> GetUser(const Context& ctx, std::string_view id);
  Result<std::vector<User>> ListUsers(const Context& ctx);
  Result<User> UpdateUserProfile(const Context& ctx, const UpdateUserProfileParams& p);
  // Every user but guests, by display name then id, with the sessions that expire after `now`
  // and the tokens neither revoked nor expired at `now`.
  Result<std::vector<Person>> ListPeople(const Context& ctx, std::string_view now);

  // sessions
  Result<Session> CreateSession(const Context& ctx, const CreateSessionParams& p);
  Result<Session> GetSession(const Context& ctx, std::string_view id);
  Result<void> DeleteSession(const Context& ctx, std::string_view id);
  Result<int64_t> DeleteExpiredSessions(const Context& ctx, std::string_view now);
  Result<void> DeleteSessionsByGuestCode(const Context& ctx, int64_t guest_code_id);
  Result<int64_t> DeleteSessionsByUser(const Context& ctx, std::string_view user_id);
  // The groups of the user's ordinary (not guest) sessions.
  Result<void> UpdateSessionGroupsByUser(const Context& ctx, std::string_view groups,
                                         std::string_view user_id);
  Result<int64_t> CountActiveSessions(const Context& ctx, std::string_view now);

  // personal_access_tokens
  Result<PersonalAccessToken> CreateToken(const Context& ctx, const CreateTokenParams& p);
  Result<PersonalAccessToken> GetTokenByHash(const Context& ctx, std::string_view token_hash);
  Result<std::vector<PersonalAccessToken>> ListTokensByUser(const Context& ctx,
                                                            std::string_view user_id);
  // Returns the rows changed (0 for an id that is not the user's).
  Result<int64_t> RevokeToken(const Context& ctx, const RevokeTokenParams& p);
  // Revokes every token of the user not yet revoked; returns how many.
  Result<int64_t> RevokeTokensByUser(const Context& ctx, std::string_view revoked_at,
                                     std::string_view user_id);
  Result<void> TouchToken(const Context& ctx, int64_t id, std::string_view used_at);
  Result<int64_t> CountRevokedTokens(const Context& ctx);
  Result<int64_t> DeleteRevokedTokens(const Context& ctx);

  // guest_codes, guest_code_uses
  Result<GuestCode> CreateGuestCode(const Context& ctx, const CreateGuestCodeParams& p);
  Result<GuestCode> GetGuestCode(const Context& ctx, int64_t id);
  Result<GuestCode> GetGuestCodeByHash(const Context& ctx, std::string_view code_hash);
  Result<std::vector<GuestCode>> ListGuestCodes(const Context& ctx);
  Result<int64_t> RevokeGuestCode(const Context& ctx, const RevokeGuestCodeParams& p);
  // Counts one redemption of a code that is not revoked and not used up; returns the rows
  // changed (0: none counted).
  Result<int64_t> CountGuestCodeUse(const Context& ctx, int64_t id);
  Result<void> InsertGuestCodeUse(const Context& ctx, int64_t code_id, std::string_view used_at,
                                  std::string_view network);
  // The newest `limit` redemptions of a code, newest first.
  Result<std::vector<GuestCodeUse>> ListGuestCodeUses(const Context& ctx, int64_t code_id,
                                                      int64_t limit);

  // audit_log (no statement changes a row)
  Result<void> InsertAudit(const Context& ctx, const InsertAuditParams& p);
  // Newest first.
  Result<std::vector<AuditEntry>> ListAudit(const Context& ctx, const ListAuditParams& p);
  Result<std::vector<std::string>> ListAuditActions(const Context& ctx);
  Result<std::vector<AuditActor>> ListAuditActors(const Context& ctx);
  // Deletes the entries made before `before`; returns how many.
  Result<int64_t> DeleteAuditBefore(const Context& ctx, std::string_view before);

  // documents
  Result<void> UpsertDocument(const Context& ctx, const UpsertDocumentParams& p);
  Result<std::vector<DocumentState>> ListDocumentStates(const Context& ctx);
  Result<void> DeleteDocument(const Context& ctx, std::string_view key);
  Result<void> DeleteAllDocuments(const Context& ctx);
  Result<int64_t> CountDocuments(const Context& ctx);
  Result<std::vector<VersionDocumentCount>> CountDocumentsByVersion(const Context& ctx);

  // index_runs
  Result<IndexRun> CreateIndexRun(const Context& ctx, const CreateIndexRunParams& p);
  Result<void> FinishIndexRun(const Context& ctx, const FinishIndexRunParams& p);
  Result<void> FailInterruptedIndexRuns(const Context& ctx, std::string_view finished_at);
  Result<std::vector<IndexRun>> ListIndexRuns(const Context& ctx, int64_t limit);
  Result<std::vector<IndexRun>> ListRunningIndexRuns(const Context& ctx);

  // write_probe
  Result<void> WriteProbe(const Context& ctx, std::string_view now);

 private:
  db::Querier* q_;
};

}  // namespace tessary::services::queries
