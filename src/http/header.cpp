/*
 * Implements HeaderMap as a linear scan over a vector of name/value pairs kept in insertion order,
 * comparing names with core::EqualFoldASCII. There is no index, so each lookup costs time in the
 * number of fields.
 */
#include "http/header.h"

#include <algorithm>

#include "core/strings.h"

namespace tessary::http {

// The first match in insertion order wins. Get copies its value, and Has tests the pointer.
const std::string* HeaderMap::Find(std::string_view name) const {
  for (const auto& f : fields_) {
    if (core::EqualFoldASCII(f.first, name)) return &f.second;
  }
  return nullptr;
}

std::string HeaderMap::Get(std::string_view name) const {
  const std::string* v = Find(name);
  return v ? *v : std::string();
}

std::vector<std::string> HeaderMap::Values(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& f : fields_) {
    if (core::EqualFoldASCII(f.first, name)) out.push_back(f.second);
  }
  return out;
}

void HeaderMap::Set(std::string_view name, std::string value) {
  auto it = std::find_if(fields_.begin(), fields_.end(),
                         [&](const Field& f) { return core::EqualFoldASCII(f.first, name); });
  if (it == fields_.end()) {
    fields_.emplace_back(std::string(name), std::move(value));
    return;
  }
  it->second = std::move(value);
  // The first matching field keeps its place and takes the new value. Only later duplicates are
  // removed, since none can come before it. For example, Set-Cookie at positions 1 and 3 ends as
  // one field at position 1.
  auto pos = it - fields_.begin() + 1;
  fields_.erase(std::remove_if(fields_.begin() + pos, fields_.end(),
                               [&](const Field& f) { return core::EqualFoldASCII(f.first, name); }),
                fields_.end());
}

void HeaderMap::Add(std::string name, std::string value) {
  fields_.emplace_back(std::move(name), std::move(value));
}

void HeaderMap::Del(std::string_view name) {
  fields_.erase(std::remove_if(fields_.begin(), fields_.end(),
                               [&](const Field& f) { return core::EqualFoldASCII(f.first, name); }),
                fields_.end());
}

}  // namespace tessary::http
