/*
 * Helpers shared by the services: random ids from the environment's random source, a user's
 * display name for log lines, and the JSON form in which a group list is stored and read back.
 */
#include "services/util.h"

#include <exception>

#include <nlohmann/json.hpp>

#include "core/crypto.h"

namespace tessary::services {

// Draws `n` bytes and encodes them unpadded URL-safe, so 32 bytes become 43 characters; a failure
// of the random source is passed on unchanged.
Result<std::string> randomID(core::Env& env, size_t n) {
  auto bytes = env.RandomBytes(n);
  if (!bytes) return Fail(bytes.error());
  return core::Base64URLEncode(*bytes);
}

// Any failed lookup, whether the user is missing or the query fails, gives "" rather than an
// error, so a log line never fails on it.
std::string userDisplayName(const core::Context& ctx, db::DB& db, std::string_view user_id) {
  auto u = db.Q().GetUser(ctx, user_id);
  return u ? u->DisplayName : std::string();
}

Result<std::string> encodeGroups(const std::vector<std::string>& groups) {
  try {
    // The replace handler puts U+FFFD in place of invalid UTF-8 instead of throwing.
    return nlohmann::json(groups).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  } catch (const std::exception& e) {
    return Fail(Error::New(e.what()));
  }
}

Result<std::vector<std::string>> decodeGroups(std::string_view json) {
  // Parsing without exceptions turns malformed input into a discarded value, which is checked
  // next.
  auto v = nlohmann::json::parse(json, nullptr, /*allow_exceptions=*/false);
  if (v.is_discarded()) return Fail(Error::New("groups are not valid JSON"));
  std::vector<std::string> out;
  // A stored JSON null means no groups, not an error.
  if (v.is_null()) return out;
  if (!v.is_array()) return Fail(Error::New("groups are not a JSON array"));
  out.reserve(v.size());
  for (const auto& g : v) {
    if (!g.is_string()) return Fail(Error::New("groups hold a value that is not a string"));
    out.push_back(g.get<std::string>());
  }
  return out;
}

}  // namespace tessary::services
