// HeaderMap: HTTP header fields with case-insensitive names.
//
// Fields keep the order they were added in; a name may occur several times (Set-Cookie). Lookups
// compare names ASCII case-insensitively ("content-type" finds "Content-Type"). A plain value;
// not safe for concurrent modification.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessary::http {

class HeaderMap {
 public:
  using Field = std::pair<std::string, std::string>;

  HeaderMap() = default;
  HeaderMap(std::initializer_list<Field> fields) : fields_(fields) {}

  // The first value of `name`, or "" when absent.
  std::string Get(std::string_view name) const;
  // A pointer to the first value of `name`, or nullptr; valid until the map is modified.
  const std::string* Find(std::string_view name) const;
  bool Has(std::string_view name) const { return Find(name) != nullptr; }
  // Every value of `name`, in order.
  std::vector<std::string> Values(std::string_view name) const;

  // Replaces every field named `name` with one field (kept where the first one was).
  void Set(std::string_view name, std::string value);
  // Appends a field.
  void Add(std::string name, std::string value);
  // Removes every field named `name`.
  void Del(std::string_view name);
  void Clear() { fields_.clear(); }

  bool empty() const { return fields_.empty(); }
  size_t size() const { return fields_.size(); }
  const std::vector<Field>& Fields() const { return fields_; }
  auto begin() const { return fields_.begin(); }
  auto end() const { return fields_.end(); }

 private:
  std::vector<Field> fields_;
};

}  // namespace tessary::http
