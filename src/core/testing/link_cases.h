// The shared table of links and how a browser reads them. Every judge of a link (core::ReadLink
// itself, the sanitiser, the URL filter of the page components and the link rewriting of
// rendered documents) is tested against this one table, so that they cannot disagree. Test-only.
#pragma once

#include <string>
#include <vector>

namespace tessary::core::testing {

struct LinkCase {
  std::string in;      // the attribute value as the page holds it (entities already decoded)
  std::string scheme;  // the scheme a browser sees, lower case; "" for a relative reference
  std::string host;    // the host it leaves for; "" when it stays on this site
  bool well_formed;    // a clean, parseable reference
};

inline const std::vector<LinkCase>& LinkCases() {
  static const std::vector<LinkCase> kCases = {
      // Relative references.
      {"/read/p/1.0/x", "", "", true},
      {"../x.md#frag", "", "", true},
      {"guide/install.md", "", "", true},
      {"?q=1", "", "", true},
      {"#top", "", "", true},
      {"/a:b", "", "", true},
      {" /x\t\n", "", "", true},  // surrounding controls and spaces are trimmed
      {"/read/p/v/a b", "", "", false},
      {"%zz", "", "", false},
      {"a b.md", "", "", false},
      {"javascript%3Aalert(1)", "", "", true},  // an escaped colon is no scheme
      {"\xE2\x80\x8Bjavascript:alert(1)", "", "", false},
      {"jav\xC2\xA0script:alert(1)", "", "", false},
      {"1http://x", "", "", false},
      // Leaving the site.
      {"//example.com/x", "", "example.com", true},
      {"\\\\evil.example/x", "", "evil.example", true},
      {"/\\evil.example/x", "", "evil.example", true},
      {"\\/evil.example", "", "evil.example", true},
      {"///evil.example", "", "evil.example", true},
      {"http://user@Evil.Example:8080/", "http", "evil.example:8080", true},
      // Web, mail and telephone schemes.
      {"http://example.com/", "http", "example.com", true},
      {"HTTPS://EXAMPLE.COM", "https", "example.com", true},
      {"https:\\\\evil.example\\x", "https", "evil.example", true},
      {"mailto:a@example.com", "mailto", "", true},
      {"tel:+4912345", "tel", "", true},
      {"http://exa mple.com/", "http", "exa mple.com", false},
      {"http://[::1", "http", "[::1", false},
      {"http://h:8x/", "http", "h:8x", false},
      {"ftp://example.com/", "ftp", "example.com", true},
      {"a:b:c/d", "a", "", true},
      // Script and data in their disguises.
      {"javascript:alert(1)", "javascript", "", true},
      {"JaVaScRiPt:alert(1)", "javascript", "", true},
      {" javascript:alert(1)", "javascript", "", true},
      {"\x01javascript:alert(1)", "javascript", "", true},
      {"\x0Ejavascript:alert(1)", "javascript", "", true},
      {"java\tscript:alert(1)", "javascript", "", false},
      {"java\nscript:alert(1)", "javascript", "", false},
      {"jav\rascript:alert(1)", "javascript", "", false},
      {"javascript:alert(1)//", "javascript", "", true},
      {"vbscript:msgbox(1)", "vbscript", "", true},
      {"livescript:x", "livescript", "", true},
      {"data:text/html;base64,PHNjcmlwdD5hbGVydCgxKTwvc2NyaXB0Pg==", "data", "", true},
      {"data:image/svg+xml,<svg onload=alert(1)>", "data", "", false},
      {"file:///etc/passwd", "file", "", true},
  };
  return kCases;
}

}  // namespace tessary::core::testing
