#include "core/json_text.h"

#include "core/strings.h"
#include "core/unicode.h"

namespace tessary::core {

void AppendJSONString(std::string& out, std::string_view s, bool html_safe) {
  out += '"';
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        default:
          if (c < 0x20 || (html_safe && (c == '<' || c == '>' || c == '&'))) {
            out += "\\u00";
            out += kLowerHex[c >> 4];
            out += kLowerHex[c & 0xF];
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    auto [cp, len] = DecodeUTF8(s.substr(i));
    if (cp == kInvalidCodePoint) {
      out += "\xEF\xBF\xBD";
      // Only the first byte is skipped; decoding resumes at the next byte.
      i += 1;
      continue;
    }
    // These two characters are valid UTF-8, but they are written as escapes instead of being
    // copied.
    if (cp == 0x2028 || cp == 0x2029) {
      out += cp == 0x2028 ? "\\u2028" : "\\u2029";
    } else {
      out.append(s.substr(i, len));
    }
    i += len;
  }
  out += '"';
}

}  // namespace tessary::core
