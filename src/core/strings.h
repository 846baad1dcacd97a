// Text helpers used in messages.
#pragma once

#include <string>
#include <string_view>

namespace tessary::core {

// A quoted string: double quotes, \" and \\ escaped, \a \b \f \n \r \t \v for those
// controls, other non-printable characters as \xHH (bytes below 0x80 and invalid UTF-8) or
// \uHHHH / \UHHHHHHHH; printable Unicode characters stay as they are.
std::string Quote(std::string_view s);

bool HasPrefix(std::string_view s, std::string_view prefix);
bool HasSuffix(std::string_view s, std::string_view suffix);
// Escapes & < > " ' as &amp; &lt; &gt; &#34; &#39; (text and attribute values alike).
std::string EscapeHTML(std::string_view s);
void AppendEscapedHTML(std::string& out, std::string_view s);

// `s` with the ASCII letters A-Z in lower case; every other byte unchanged.
std::string ASCIILower(std::string_view s);
// ASCII-only trim of spaces, tabs, CR and LF.
std::string_view TrimASCIISpace(std::string_view s);

}  // namespace tessary::core
