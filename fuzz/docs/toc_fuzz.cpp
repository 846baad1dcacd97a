// parseTOC of any bytes: an error or items, never a crash; what parses serialises to JSON.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "docs/catalog.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  auto items = tessary::docs::parseTOC(in);
  if (items) {
    tessary::docs::Book b;
    b.ID = "main";
    b.Items = std::move(*items);
    nlohmann::ordered_json j = b;
    (void)j.dump();
  }
  return 0;
}
