// Small helpers shared by the services: timestamps, random ids and group lists.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/env.h"
#include "core/error.h"
#include "core/timefmt.h"
#include "services/db/db.h"

namespace tessary::services {

// `n` bytes from the environment's secure random source as unpadded URL-safe Base64 (43
// characters for 32).
Result<std::string> randomID(core::Env& env, size_t n);

// The display name of a user for log lines; "" when the user is unknown or cannot be read.
std::string userDisplayName(const core::Context& ctx, db::DB& db, std::string_view user_id);

// A group list as a JSON array of strings ("[]" when empty).
Result<std::string> encodeGroups(const std::vector<std::string>& groups);
// A JSON array of strings; "null" gives an empty list. Anything else is an error.
Result<std::vector<std::string>> decodeGroups(std::string_view json);

}  // namespace tessary::services
