// Small JSON text helpers shared by the logger and hand-written encoders.
#pragma once

#include <string>
#include <string_view>

namespace tessary::core {

// Appends `s` as a JSON string literal (quotes included). Invalid UTF-8 becomes U+FFFD.
// With html_safe, '<', '>' and '&' are written as \u003c, \u003e and \u0026.
void AppendJSONString(std::string& out, std::string_view s, bool html_safe = false);

}  // namespace tessary::core
