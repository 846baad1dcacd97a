// Decoding JSON objects into text and text-list fields, shared by the fixture file, the mock
// token and the userinfo claims.
//
// Member names match field names without regard to case; members with other names are
// ignored; a member that occurs more than once (in any spelling) takes its last value; null
// leaves a field as it is; a value of another JSON type is an error.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/error.h"

namespace tessary::auth {

struct ClaimField {
  std::string_view name;
  std::string* text = nullptr;               // a JSON string, or
  std::vector<std::string>* list = nullptr;  // an array of strings
};

// `value` must be a JSON object (or null, which decodes nothing).
Result<void> DecodeClaims(const nlohmann::ordered_json& value,
                          std::initializer_list<ClaimField> fields);

}  // namespace tessary::auth
