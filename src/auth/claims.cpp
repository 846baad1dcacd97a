/*
 * Decodes a JSON object of claims into strings and string lists the caller owns, named by
 * ClaimField entries and matched to keys case-insensitively. A null member leaves its target
 * untouched. A value of the wrong type stops decoding with an error naming the field and the type
 * wanted. Targets filled before the error keep their new values.
 */
#include "auth/claims.h"

#include "core/strings.h"
#include "core/unicode.h"

namespace tessary::auth {

namespace {

// The default covers the numeric types and any other kind not listed.
const char* jsonKind(const nlohmann::ordered_json& v) {
  switch (v.type()) {
    case nlohmann::ordered_json::value_t::null:
      return "null";
    case nlohmann::ordered_json::value_t::boolean:
      return "bool";
    case nlohmann::ordered_json::value_t::string:
      return "string";
    case nlohmann::ordered_json::value_t::array:
      return "array";
    case nlohmann::ordered_json::value_t::object:
      return "object";
    default:
      return "number";
  }
}

Error typeError(const nlohmann::ordered_json& v, std::string_view field, std::string_view want) {
  return core::Errorf("json: cannot decode {} into field {} of type {}", jsonKind(v),
                      core::Quote(field), want);
}

}  // namespace

Result<void> DecodeClaims(const nlohmann::ordered_json& value,
                          std::initializer_list<ClaimField> fields) {
  // A null value is success and sets nothing.
  if (value.is_null()) return {};
  if (!value.is_object()) {
    return Fail(core::Errorf("json: cannot decode {} into an object", jsonKind(value)));
  }
  // Members are visited in document order. If two keys fold to the same field, such as "email" and
  // "Email", the later non-null one wins.
  for (const auto& [key, member] : value.items()) {
    for (const ClaimField& f : fields) {
      if (!core::EqualFold(key, f.name)) continue;
      if (member.is_null()) break;
      // A field with text set is decoded as a string and its list is ignored; a field with neither
      // set matches but writes nothing.
      if (f.text != nullptr) {
        if (!member.is_string()) return Fail(typeError(member, f.name, "string"));
        *f.text = member.get<std::string>();
      } else if (f.list != nullptr) {
        if (!member.is_array()) return Fail(typeError(member, f.name, "[]string"));
        std::vector<std::string> out;
        out.reserve(member.size());
        for (const auto& item : member) {
          // A null item becomes an empty string, so the other items keep their positions.
          if (item.is_null()) {
            out.emplace_back();
          } else if (item.is_string()) {
            out.push_back(item.get<std::string>());
          } else {
            return Fail(typeError(item, f.name, "string"));
          }
        }
        *f.list = std::move(out);
      }
      // Stops at the first matching field, so fields later in the list are not compared against
      // this key.
      break;
    }
  }
  return {};
}

}  // namespace tessary::auth
