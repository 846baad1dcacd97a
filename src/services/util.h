// Small helpers shared by the services: timestamps, random ids and group lists.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/env.h"
#include "core/error.h"
#include "core/timefmt.h"

namespace tessary::services {

// The current time of the system clock as a database timestamp ("2026-10-04T21:45:26Z").
std::string nowString();

// `n` bytes from the environment's secure random source as unpadded URL-safe Base64 (43
// characters for 32).
Result<std::string> randomID(core::Env& env, size_t n);

// A group list as a JSON array of strings ("[]" when empty).
Result<std::string> encodeGroups(const std::vector<std::string>& groups);
// A JSON array of strings; "null" gives an empty list. Anything else is an error.
Result<std::vector<std::string>> decodeGroups(std::string_view json);

}  // namespace tessary::services
