// JSON in and out of the API, and the problem documents that carry every error.
//
//   writeJSON(w, 200, body);                                  // compact JSON and a newline
//   writeProblem(w, 400, "Bad request", "limit must be between 1 and 100", "bad-request");
//   if (!writeServiceError(w, err)) writeInternalError(w, err);
//   PersonalAccessTokenCreate in;
//   if (!decodeJSON(r, in)) { writeProblem(w, 400, "Bad request", "invalid JSON body", ...); }
//
// Problems are "application/problem+json" with the members "code", "detail", "instance",
// "status", "title", "type" in that order; "status" and "title" are always there, "detail" and
// "code" only when not empty, "instance" and "type" never. An internal error's text is logged,
// never sent. Request bodies are read up to 1 MiB; the first JSON value is decoded; member names
// match without regard to case (a later member wins over an earlier one); other members are
// ignored; times are RFC 3339 text. All functions are safe to call from any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/error.h"
#include "core/timefmt.h"
#include "http/request.h"
#include "http/response.h"
#include "services/scope.h"

namespace tessary::api {

// The largest request body decodeJSON accepts: 1 MiB.
inline constexpr size_t kMaxBodyBytes = size_t{1} << 20;
// The deepest nesting of arrays and objects decodeJSON accepts.
inline constexpr size_t kMaxJSONDepth = 512;

// Writes Content-Type "application/json", `status`, then `value` as compact JSON and a newline.
// Invalid UTF-8 in strings is written as U+FFFD.
void writeJSON(http::ResponseWriter& w, int status, const nlohmann::ordered_json& value);
// Writes a problem document (see above).
void writeProblem(http::ResponseWriter& w, int status, std::string_view title,
                  std::string_view detail, std::string_view code);
// 401 "Authentication required" / "A valid bearer token is required." / "unauthorized", after a
// warn log line.
void writeUnauthorized(http::ResponseWriter& w);
// Logs `err` and answers 500 "Internal server error" with code "internal-error" and no detail.
void writeInternalError(http::ResponseWriter& w, const core::Error& err);
// Answers the store's sentinel errors: ErrInvalidInput 400 (detail = the text without its
// leading "invalid input: "), ErrNotFound 404, ErrForbidden 403, ErrConflict 409. Returns false,
// writing nothing, for any other error.
bool writeServiceError(http::ResponseWriter& w, const core::Error& err);
// The 400 answer for an unusable body: "Bad request" / "invalid JSON body" / "bad-request".
void writeInvalidBody(http::ResponseWriter& w);

// ---- Request bodies --------------------------------------------------------------------------

// POST /api/index/runs.
struct IndexRunCreate {
  std::optional<std::string> Mode;  // absent or null: not given
};
// POST /api/guest-codes.
struct GuestCodeCreate {
  std::optional<core::Time> ExpiresAt;  // absent or null: never expires
  std::string Label;
  std::optional<int64_t> MaxUses;  // absent or null: no limit
  // Absent, null or empty: everything. A product without versions: all of them.
  std::vector<services::AccessScope::Product> Scope;
};
// POST /api/tokens.
struct PersonalAccessTokenCreate {
  core::Time ExpiresAt{};       // absent or null: the zero time
  std::string Name = "token";   // absent or null: "token"
  std::string Scope = "admin";  // absent or null: "admin"
};

// Decodes the request body into `dst`. Errors: an empty body, a body over kMaxBodyBytes,
// malformed or too deeply nested JSON, a first value that is neither an object nor null, a
// member of the wrong type, a time that is not RFC 3339 text.
Result<void> decodeJSON(const http::Request& r, IndexRunCreate& dst);
Result<void> decodeJSON(const http::Request& r, GuestCodeCreate& dst);
Result<void> decodeJSON(const http::Request& r, PersonalAccessTokenCreate& dst);
// POST /api/synonyms and PUT /api/synonyms/{groupId}.
struct SynonymGroupWrite {
  std::vector<std::string> Words;  // absent or null: none
};
Result<void> decodeJSON(const http::Request& r, SynonymGroupWrite& dst);

// writeServiceError, or writeInternalError for an error it does not map.
void writeError(http::ResponseWriter& w, const core::Error& err);

}  // namespace tessary::api
