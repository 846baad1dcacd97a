/*
 * Decides whether an attribute value is a well-formed URL reference and reports its lower-case
 * scheme and whether it names a host. CheckURL first trims the value and refuses controls or
 * spaces inside it. It then peels off the fragment, the scheme and the query, and for "//"
 * references it splits the authority into userinfo, host and port, checking the characters and "%"
 * escapes of each piece. The small predicates are ASCII-only; bytes at or above 0x80 are accepted
 * by the host and userinfo checks without further examination.
 */
#include "html/url_check.h"

namespace tessary::html::internal {
namespace {

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Every "%" starts a two-digit hex escape.
bool validEscapes(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%') {
      // A "%" needs two bytes after it. For example, "a%4" fails because i + 2 equals the size,
      // while "%41" passes.
      if (i + 2 >= s.size()) return false;
      if (!isHex(s[i + 1]) || !isHex(s[i + 2])) return false;
      i += 2;
    }
  }
  return true;
}

// Characters allowed unescaped in a host name (letters, digits, "-._~", the sub-delimiters and
// the few characters hosts may carry).
bool validHostChar(char c) {
  // Bytes of 0x80 and up are not examined here, so non-ASCII host names pass this check.
  if (static_cast<unsigned char>(c) >= 0x80) return true;
  if (isAlpha(c) || isDigit(c)) return true;
  switch (c) {
    case '-':
    case '_':
    case '.':
    case '~':
    case '!':
    case '$':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case ';':
    case '=':
    case ':':
    case '[':
    case ']':
    case '<':
    case '>':
    case '"':
    case '%':
      return true;
    default:
      return false;
  }
}

// The same idea as validHostChar but with "@" allowed, because only the last "@" splits userinfo
// from host. For example, "a@b@h" has userinfo "a@b". Brackets, "<", ">" and '"' are not allowed
// here.
bool validUserinfoChar(char c) {
  if (static_cast<unsigned char>(c) >= 0x80) return true;
  if (isAlpha(c) || isDigit(c)) return true;
  switch (c) {
    case '-':
    case '.':
    case '_':
    case ':':
    case '~':
    case '!':
    case '$':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case ';':
    case '=':
    case '%':
    case '@':
      return true;
    default:
      return false;
  }
}

// ":" followed by digits, or nothing at all. A bare ":" passes, and neither the number of digits
// nor the port's size is limited.
bool validPort(std::string_view port) {  // ":digits" or ""
  if (port.empty()) return true;
  if (port[0] != ':') return false;
  for (char c : port.substr(1)) {
    if (!isDigit(c)) return false;
  }
  return true;
}

// A bracketed host runs to its first "]", and only a port may follow; inside the brackets only
// escapes are checked. So "[::1" fails for lack of "]". Otherwise the last colon splits off the
// port, so "h:8x" fails on ":8x".
bool validHost(std::string_view host) {
  if (!host.empty() && host[0] == '[') {
    size_t close = host.find(']');
    if (close == std::string_view::npos) return false;
    if (!validPort(host.substr(close + 1))) return false;
    return validEscapes(host.substr(0, close + 1));
  }
  size_t colon = host.rfind(':');
  if (colon != std::string_view::npos) {
    if (!validPort(host.substr(colon))) return false;
    host = host.substr(0, colon);
  }
  for (char c : host) {
    if (!validHostChar(c)) return false;
  }
  return validEscapes(host);
}

}  // namespace

std::optional<CheckedURL> CheckURL(std::string_view value) {
  // Browsers ignore leading and trailing C0 controls and spaces.
  while (!value.empty() && static_cast<unsigned char>(value.front()) <= 0x20) {
    value.remove_prefix(1);
  }
  while (!value.empty() && static_cast<unsigned char>(value.back()) <= 0x20) {
    value.remove_suffix(1);
  }
  // Inside, white space and controls are refused (browsers drop tabs and newlines silently,
  // which would let "java\tscript:" through a scheme check).
  for (char c : value) {
    // DEL (0x7f) is refused along with the C0 range and space.
    auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7f) return std::nullopt;
  }
  CheckedURL out;
  // The returned value is the trimmed text, whatever the later steps strip off for checking.
  out.value = std::string(value);

  std::string_view rest = value;
  // The fragment is checked only for valid escapes and then set aside, so the steps below never
  // see a "#".
  if (size_t hash = rest.find('#'); hash != std::string_view::npos) {
    if (!validEscapes(rest.substr(hash + 1))) return std::nullopt;
    rest = rest.substr(0, hash);
  }

  // Scheme: a letter, then letters, digits, "+", "-", "." up to a ":".
  for (size_t i = 0; i < rest.size(); ++i) {
    char c = rest[i];
    if (isAlpha(c)) continue;
    if (isDigit(c) || c == '+' || c == '-' || c == '.') {
      if (i == 0) break;
      continue;
    }
    if (c == ':') {
      if (i == 0) return std::nullopt;  // missing scheme
      out.scheme = std::string(rest.substr(0, i));
      for (char& s : out.scheme) {
        if (s >= 'A' && s <= 'Z') s = static_cast<char>(s + 32);
      }
      rest = rest.substr(i + 1);
    }
    break;
  }

  // Everything from "?" onward is dropped here and is not checked afterwards.
  if (size_t q = rest.find('?'); q != std::string_view::npos) rest = rest.substr(0, q);

  // A reference with a scheme and no leading "/" is opaque and returned unchecked, as "mailto:a@b"
  // is. Without a scheme, a colon in the first segment is refused. For example, "1a:b" has no
  // scheme, because a digit comes first, and is then refused for its colon.
  if (rest.empty() || rest[0] != '/') {
    if (!out.scheme.empty()) return out;  // opaque: "mailto:a@b"
    size_t slash = rest.find('/');
    if (rest.substr(0, slash).find(':') != std::string_view::npos) return std::nullopt;
  }

  if (rest.starts_with("//") && (!out.scheme.empty() || !rest.starts_with("///"))) {
    std::string_view authority = rest.substr(2);
    size_t slash = authority.find('/');
    std::string_view path =
        slash == std::string_view::npos ? std::string_view() : authority.substr(slash);
    authority = authority.substr(0, slash);
    std::string_view host = authority;
    // The last "@" separates userinfo from host, so an "@" inside the userinfo is allowed.
    if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
      for (char c : authority.substr(0, at)) {
        if (!validUserinfoChar(c)) return std::nullopt;
      }
      if (!validEscapes(authority.substr(0, at))) return std::nullopt;
      host = authority.substr(at + 1);
    }
    if (!validHost(host)) return std::nullopt;
    out.has_host = !host.empty();
    rest = path;
  }
  // The path that remains after the authority, or the whole rest when there is none, must hold
  // only valid escapes.
  if (!validEscapes(rest)) return std::nullopt;
  return out;
}

}  // namespace tessary::html::internal
