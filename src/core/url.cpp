// URL escaping, query values and the URL reference parser (see url.h for the rules).
#include "core/url.h"

#include <algorithm>
#include <optional>

#include "core/strings.h"

namespace tessary::core {
namespace {

// The part of a URL that a byte is escaped or unescaped for; each part lets a different set of
// bytes stand unescaped.
enum class Mode {
  kPath,
  kPathSegment,
  kHost,
  kZone,
  kUserPassword,
  kQueryComponent,
  kFragment,
};

// Whether byte `c` must be written as "%XX" in a part of kind `mode`.
bool shouldEscape(unsigned char c, Mode mode) {
  // Letters and digits never need escaping. Any byte 0x80 or above falls through to the final
  // true, so it is escaped in every mode.
  if (IsASCIIAlnum(c)) return false;
  // Host and zone also keep sub-delimiters, ":", the brackets of an IPv6 literal, and < > " as
  // they stand.
  if (mode == Mode::kHost || mode == Mode::kZone) {
    switch (c) {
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
        return false;
      default:
        break;
    }
  }
  switch (c) {
    case '-':
    case '_':
    case '.':
    case '~':
      return false;
    case '$':
    case '&':
    case '+':
    case ',':
    case '/':
    case ':':
    case ';':
    case '=':
    case '?':
    case '@':
      // The reserved bytes depend on the part. A path escapes only "?", which would start a query.
      // A segment also escapes "/", ";" and ",". User info escapes its own delimiters, a query
      // component escapes all of them and a fragment none. Host and zone fall through, so "/", "?"
      // and "@" are escaped there.
      switch (mode) {
        case Mode::kPath:
          return c == '?';
        case Mode::kPathSegment:
          return c == '/' || c == ';' || c == ',' || c == '?';
        case Mode::kUserPassword:
          return c == '@' || c == '/' || c == '?' || c == ':';
        case Mode::kQueryComponent:
          return true;
        case Mode::kFragment:
          return false;
        default:
          break;
      }
      break;
    default:
      break;
  }
  // A fragment also keeps ! ( ) *; every other byte not listed, including space and "%", reaches
  // the final true.
  if (mode == Mode::kFragment) {
    switch (c) {
      case '!':
      case '(':
      case ')':
      case '*':
        return false;
      default:
        break;
    }
  }
  return true;
}

std::string escape(std::string_view s, Mode mode) {
  std::string out;
  // A quarter extra is reserved as a guess for escapes; each escaped byte grows by two.
  out.reserve(s.size() + s.size() / 4);
  for (unsigned char c : s) {
    if (shouldEscape(c, mode)) {
      // Space in a query component becomes "+", elsewhere "%20"; "a b&c" as a query component
      // gives "a+b%26c".
      if (c == ' ' && mode == Mode::kQueryComponent) {
        out.push_back('+');
      } else {
        out.push_back('%');
        // The high nibble comes first, then the low, in upper-case hex: 0xE9 gives "%E9".
        out.push_back(kUpperHex[c >> 4]);
        out.push_back(kUpperHex[c & 15]);
      }
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

Error escapeError(std::string_view s) { return Error::New("invalid URL escape " + Quote(s)); }

Result<std::string> unescape(std::string_view s, Mode mode) {
  // Check the whole text first, so that the error names the first bad escape.
  bool anyEscape = false;
  // The first pass only validates and notes whether anything needs decoding; when nothing does,
  // the input is returned unchanged without the second pass.
  for (size_t i = 0; i < s.size();) {
    char c = s[i];
    if (c == '%') {
      anyEscape = true;
      // An escape needs two hex digits after "%"; the error quotes up to three bytes from the
      // failure, such as "%4" at the end of the text.
      if (i + 2 >= s.size() || !IsASCIIHex(s[i + 1]) || !IsASCIIHex(s[i + 2])) {
        return Fail(escapeError(s.substr(i, std::min<size_t>(3, s.size() - i))));
      }
      // In a host, only escapes of bytes 0x80 and above pass (a high hex digit of 8 or more),
      // besides "%25", which starts a zone; "%41" is refused.
      if (mode == Mode::kHost && HexValue(s[i + 1]) < 8 && s.substr(i, 3) != "%25") {
        return Fail(escapeError(s.substr(i, 3)));
      }
      // A zone may escape any byte a host could hold unescaped, and also space; "%25" itself is
      // allowed.
      if (mode == Mode::kZone) {
        int v = HexValue(s[i + 1]) << 4 | HexValue(s[i + 2]);
        if (s.substr(i, 3) != "%25" && v != ' ' &&
            shouldEscape(static_cast<unsigned char>(v), Mode::kHost)) {
          return Fail(escapeError(s.substr(i, 3)));
        }
      }
      i += 3;
    } else {
      if (c == '+' && mode == Mode::kQueryComponent) anyEscape = true;
      // Plain ASCII bytes that a host cannot hold unescaped are refused here; bytes 0x80 and above
      // are not checked.
      if ((mode == Mode::kHost || mode == Mode::kZone) && static_cast<unsigned char>(c) < 0x80 &&
          shouldEscape(static_cast<unsigned char>(c), mode)) {
        return Fail(Error::New("invalid character " + Quote(s.substr(i, 1)) + " in host name"));
      }
      ++i;
    }
  }
  if (!anyEscape) return std::string(s);
  std::string out;
  out.reserve(s.size());
  // No checks are needed in this pass, since every "%" was shown above to have two hex digits
  // after it.
  for (size_t i = 0; i < s.size();) {
    char c = s[i];
    if (c == '%') {
      out.push_back(static_cast<char>(HexValue(s[i + 1]) << 4 | HexValue(s[i + 2])));
      i += 3;
    } else if (c == '+' && mode == Mode::kQueryComponent) {
      out.push_back(' ');
      ++i;
    } else {
      out.push_back(c);
      ++i;
    }
  }
  return out;
}

// Whether s is an acceptable escaped form for mode: no byte outside the allowed set unescaped.
bool validEncoded(std::string_view s, Mode mode) {
  // The delimiters below pass unescaped in any mode; every other byte must be one that escape()
  // would leave alone. "%" is allowed, so existing escapes do not count against the text.
  for (unsigned char c : s) {
    switch (c) {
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
      case '@':
      case '[':
      case ']':
      case '%':
        break;
      default:
        if (shouldEscape(c, mode)) return false;
    }
  }
  return true;
}

// Bytes below space and DEL count as controls; bytes 0x80 and above do not.
bool hasCTL(std::string_view s) {
  for (unsigned char c : s) {
    if (c < ' ' || c == 0x7f) return true;
  }
  return false;
}

// The scheme (letters, then letters, digits, "+-.") and the rest, or an error for a leading
// ":"; no scheme when a character outside that set comes before the first ":".
Result<std::pair<std::string, std::string_view>> getScheme(std::string_view raw) {
  for (size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if (IsASCIIAlpha(c)) {
      continue;
    }
    if (IsASCIIDigit(c) || c == '+' || c == '-' || c == '.') {
      if (i == 0) return std::pair<std::string, std::string_view>{"", raw};
      continue;
    }
    // "mailto:a@b" gives scheme "mailto" and rest "a@b"; a text starting with ":" is an error.
    if (c == ':') {
      if (i == 0) return Fail(Error::New("missing protocol scheme"));
      return std::pair<std::string, std::string_view>{std::string(raw.substr(0, i)),
                                                      raw.substr(i + 1)};
    }
    // An invalid character: no valid scheme, the whole text is a path.
    return std::pair<std::string, std::string_view>{"", raw};
  }
  // Text made only of letters, with no colon, has no scheme.
  return std::pair<std::string, std::string_view>{"", raw};
}

// Only an empty port, or ":" followed by digits only (none included), is accepted.
bool validOptionalPort(std::string_view port) {
  if (port.empty()) return true;
  if (port[0] != ':') return false;
  for (char c : port.substr(1)) {
    if (!IsASCIIDigit(c)) return false;
  }
  return true;
}

Result<std::string> parseHost(std::string_view host) {
  // An IPv6 literal ends at the last "]", and only a port may follow it.
  if (!host.empty() && host[0] == '[') {
    size_t i = host.rfind(']');
    if (i == std::string_view::npos) return Fail(Error::New("missing ']' in host"));
    std::string_view colonPort = host.substr(i + 1);
    if (!validOptionalPort(colonPort)) {
      return Fail(Error::New("invalid port " + Quote(colonPort) + " after host"));
    }
    // The zone after "%25" is unescaped under the looser zone rules. The address before it, and
    // the part from "]" on, use host rules. The three results are joined.
    size_t zone = host.substr(0, i).find("%25");
    if (zone != std::string_view::npos) {
      auto h1 = unescape(host.substr(0, zone), Mode::kHost);
      if (!h1) return Fail(h1.error());
      auto h2 = unescape(host.substr(zone, i - zone), Mode::kZone);
      if (!h2) return Fail(h2.error());
      auto h3 = unescape(host.substr(i), Mode::kHost);
      if (!h3) return Fail(h3.error());
      return *h1 + *h2 + *h3;
    }
  } else if (size_t i = host.rfind(':'); i != std::string_view::npos) {
    // Without brackets, the last ":" starts the port, so "h:8x" is refused.
    std::string_view colonPort = host.substr(i);
    if (!validOptionalPort(colonPort)) {
      return Fail(Error::New("invalid port " + Quote(colonPort) + " after host"));
    }
  }
  // Brackets without a zone, and all other hosts, are unescaped whole under host rules.
  return unescape(host, Mode::kHost);
}

// Only unreserved bytes, sub-delimiters, ":", "@" and "%" may appear; anything else, including any
// byte 0x80 or above, makes the user info invalid.
bool validUserinfo(std::string_view s) {
  for (unsigned char c : s) {
    if (IsASCIIAlnum(c)) continue;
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
        continue;
      default:
        return false;
    }
  }
  return true;
}

// The message puts the quoted text before the cause's message, as in parse "x": cause; err is
// handed on to Wrapped.
Error parseError(std::string_view text, const Error& err) {
  return Wrapped("parse " + Quote(text) + ": " + err.Message(), err);
}

// Merges base and ref (ref replaces what follows the base's last "/") and removes dot segments.
std::string resolvePath(std::string_view base, std::string_view ref) {
  std::string full;
  // An empty ref keeps the base path. A relative ref replaces everything after the base's last
  // "/", and an absolute ref replaces the whole path. Base "/a/b/c" with ref "../d" merges to
  // "/a/b/../d", which becomes "/a/d".
  if (ref.empty()) {
    full = base;
  } else if (ref[0] != '/') {
    size_t i = base.rfind('/');
    full = std::string(i == std::string_view::npos ? std::string_view() : base.substr(0, i + 1));
    full += ref;
  } else {
    full = ref;
  }
  if (full.empty()) return "";

  // dst always starts with "/", so ".." can never climb above the root. The leading empty element
  // of an absolute path adds a second "/", which is removed at the end.
  std::string dst = "/";
  bool first = true;
  std::string_view remaining = full;
  std::string_view elem;
  bool found = true;
  while (found) {
    size_t slash = remaining.find('/');
    found = slash != std::string_view::npos;
    elem = found ? remaining.substr(0, slash) : remaining;
    remaining = found ? remaining.substr(slash + 1) : std::string_view();
    if (elem == ".") {
      first = false;
      continue;
    }
    // ".." drops the last element written; at the root it only resets, so "/../x" gives "/x".
    if (elem == "..") {
      std::string str = dst.substr(1);
      size_t index = str.rfind('/');
      dst = "/";
      if (index == std::string::npos) {
        first = true;
      } else {
        dst += str.substr(0, index);
      }
    } else {
      if (!first) dst.push_back('/');
      dst += elem;
      first = false;
    }
  }
  // A path ending in "." or ".." names a directory and keeps a trailing "/": "/a/b/." gives
  // "/a/b/".
  if (elem == "." || elem == "..") dst.push_back('/');
  if (dst.size() > 1 && dst[1] == '/') dst.erase(0, 1);
  return dst;
}

}  // namespace

// ---- Escaping ----------------------------------------------------------------------------------

std::string QueryEscape(std::string_view s) { return escape(s, Mode::kQueryComponent); }
// A single segment is escaped, so "/" becomes "%2F"; EscapePath keeps "/" and escapes only what a
// whole path cannot hold.
std::string PathEscape(std::string_view s) { return escape(s, Mode::kPathSegment); }
std::string EscapePath(std::string_view s) { return escape(s, Mode::kPath); }
Result<std::string> QueryUnescape(std::string_view s) { return unescape(s, Mode::kQueryComponent); }
Result<std::string> PathUnescape(std::string_view s) { return unescape(s, Mode::kPathSegment); }

// ---- Values ------------------------------------------------------------------------------------

std::string Values::Get(std::string_view name) const {
  // Names compare exactly and the first pair with the name wins; an absent name and an empty value
  // both give "".
  for (const auto& [k, v] : pairs_) {
    if (k == name) return v;
  }
  return "";
}

bool Values::Has(std::string_view name) const {
  return std::any_of(pairs_.begin(), pairs_.end(), [&](const Pair& p) { return p.first == name; });
}

std::vector<std::string> Values::All(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& [k, v] : pairs_) {
    if (k == name) out.push_back(v);
  }
  return out;
}

void Values::Add(std::string name, std::string value) {
  pairs_.emplace_back(std::move(name), std::move(value));
}

void Values::Set(std::string name, std::string value) {
  // The first pair with the name gets the new value and keeps its position; every later pair with
  // that name is removed, and a new name goes to the end.
  auto it =
      std::find_if(pairs_.begin(), pairs_.end(), [&](const Pair& p) { return p.first == name; });
  if (it == pairs_.end()) {
    pairs_.emplace_back(std::move(name), std::move(value));
    return;
  }
  it->second = std::move(value);
  auto pos = it - pairs_.begin() + 1;
  pairs_.erase(std::remove_if(pairs_.begin() + pos, pairs_.end(),
                              [&](const Pair& p) { return p.first == name; }),
               pairs_.end());
}

void Values::Del(std::string_view name) {
  pairs_.erase(
      std::remove_if(pairs_.begin(), pairs_.end(), [&](const Pair& p) { return p.first == name; }),
      pairs_.end());
}

std::string Values::Encode() const {
  std::vector<const Pair*> sorted;
  sorted.reserve(pairs_.size());
  for (const auto& p : pairs_) sorted.push_back(&p);
  // Names sort as bytes. stable_sort keeps the pairs of one name in the order they were added, so
  // a=2, b=1, a=1 encode as "a=2&a=1&b=1".
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const Pair* a, const Pair* b) { return a->first < b->first; });
  std::string out;
  for (const Pair* p : sorted) {
    if (!out.empty()) out.push_back('&');
    out += QueryEscape(p->first);
    out.push_back('=');
    out += QueryEscape(p->second);
  }
  return out;
}

std::vector<QueryPair> SplitQuery(std::string_view query) {
  std::vector<QueryPair> out;
  // Empty pieces between "&" are skipped, and a piece without "=" has an empty value: "a=1&&b"
  // gives (a, "1") and (b, "").
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty()) continue;
    std::string_view name = pair, value;
    if (size_t eq = pair.find('='); eq != std::string_view::npos) {
      value = pair.substr(eq + 1);
      name = pair.substr(0, eq);
    }
    // A ";" anywhere in the piece makes its value an error even when the name decodes; the name is
    // still unescaped.
    if (pair.find(';') != std::string_view::npos) {
      out.push_back({QueryUnescape(name), Fail(Error(ErrQuerySemicolon))});
    } else {
      out.push_back({QueryUnescape(name), QueryUnescape(value)});
    }
  }
  return out;
}

Result<void> ParseQueryInto(std::string_view query, Values& into) {
  std::optional<Error> first;
  for (auto& p : SplitQuery(query)) {
    // Good pairs are added even after an error, so into holds every pair that decoded, while only
    // the first error is returned.
    if (p.Name && p.Value) {
      into.Add(std::move(*p.Name), std::move(*p.Value));
      continue;
    }
    // Once an error is recorded, later bad pairs are skipped. Within one pair, a ";" error comes
    // first, then the name's error, then the value's.
    if (first) continue;
    // A ";" is reported before a bad escape, then the name before the value.
    if (!p.Value && p.Value.error().Is(ErrQuerySemicolon)) {
      first = p.Value.error();
    } else {
      first = p.Name ? p.Value.error() : p.Name.error();
    }
  }
  if (first) return Fail(*first);
  return {};
}

Result<Values> ParseQuery(std::string_view query) {
  Values v;
  // One error makes the whole result an error, and the pairs that did parse are discarded.
  if (auto st = ParseQueryInto(query, v); !st) return Fail(st.error());
  return v;
}

// ---- URL ---------------------------------------------------------------------------------------

namespace {

Result<URL> parseURL(std::string_view raw, bool viaRequest) {
  URL u;
  // Control bytes are refused before anything else, so no later step sees a tab or newline.
  if (hasCTL(raw)) return Fail(Error::New("net/url: invalid control character in URL"));
  if (raw.empty() && viaRequest) return Fail(Error::New("empty url"));
  // The bare "*" of a request target is kept as the path with no further parsing.
  if (raw == "*") {
    u.path = "*";
    return u;
  }
  auto sch = getScheme(raw);
  if (!sch) return Fail(sch.error());
  u.scheme = ASCIILower(sch->first);
  std::string_view rest = sch->second;

  // A single trailing "?" with no query sets force_query, so String() writes it back. Otherwise
  // everything after the first "?" is the raw query, kept escaped.
  if (!rest.empty() && rest.back() == '?' && std::count(rest.begin(), rest.end(), '?') == 1) {
    u.force_query = true;
    rest.remove_suffix(1);
  } else if (size_t q = rest.find('?'); q != std::string_view::npos) {
    u.raw_query = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }

  if (rest.empty() || rest[0] != '/') {
    // After a scheme, a rest that does not start with "/" is kept escaped as the opaque part, with
    // no host or path parsing.
    if (!u.scheme.empty()) {
      // A path that does not begin with "/" after a scheme is opaque ("mailto:a@b").
      u.opaque = std::string(rest);
      return u;
    }
    if (viaRequest) return Fail(Error::New("invalid URI for request"));
    // A colon in the first segment would read as a scheme.
    size_t colon = rest.find(':');
    size_t slash = rest.find('/');
    // "a:b" already parsed as a scheme; this catches a colon in the first segment after a
    // character that ended the scheme search, such as "1a:b".
    if (colon != std::string_view::npos && (slash == std::string_view::npos || colon < slash)) {
      return Fail(Error::New("first path segment in URL cannot contain colon"));
    }
  }

  // An authority is read after "//" when there is a scheme, or in a reference not from a request
  // that does not begin with "///". So "//h/x" has host "h", while "///x" stays a path.
  if ((!u.scheme.empty() || (!viaRequest && !HasPrefix(rest, "///"))) && HasPrefix(rest, "//")) {
    std::string_view authority = rest.substr(2);
    size_t slash = authority.find('/');
    if (slash != std::string_view::npos) {
      rest = authority.substr(slash);
      authority = authority.substr(0, slash);
    } else {
      rest = {};
    }
    std::string_view hostPart = authority;
    // The last "@" separates user info from host, so an earlier "@" stays in the user info.
    if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
      std::string_view userinfo = authority.substr(0, at);
      if (!validUserinfo(userinfo)) return Fail(Error::New("net/url: invalid userinfo"));
      // Check that the user info decodes.
      size_t colon = userinfo.find(':');
      // The user runs up to the first ":", or over everything when there is none, since substr
      // with npos takes the rest. The password is only checked, not stored apart.
      auto user = unescape(userinfo.substr(0, colon), Mode::kUserPassword);
      if (!user) return Fail(user.error());
      if (colon != std::string_view::npos) {
        auto pass = unescape(userinfo.substr(colon + 1), Mode::kUserPassword);
        if (!pass) return Fail(pass.error());
      }
      // user_info keeps the escaped form. has_user_info records that an "@" was present even when
      // the user info is empty.
      u.user_info = std::string(userinfo);
      u.has_user_info = true;
      hostPart = authority.substr(at + 1);
    }
    auto host = parseHost(hostPart);
    if (!host) return Fail(host.error());
    u.host = std::move(*host);
  }
  // SetPath unescapes the path and keeps the original escaping in raw_path only when it differs
  // from the canonical one.
  if (auto st = u.SetPath(rest); !st) return Fail(st.error());
  return u;
}

}  // namespace

Result<URL> URL::Parse(std::string_view text) {
  std::string_view rest = text;
  std::string_view frag;
  bool hasFrag = false;
  // The fragment is split off at the first "#" before anything else, so any "?" or "#" after it
  // belongs to the fragment.
  if (size_t h = text.find('#'); h != std::string_view::npos) {
    rest = text.substr(0, h);
    frag = text.substr(h + 1);
    hasFrag = true;
  }
  auto u = parseURL(rest, false);
  if (!u) return Fail(parseError(text, u.error()));
  if (hasFrag) {
    auto f = unescape(frag, Mode::kFragment);
    if (!f) return Fail(parseError(text, f.error()));
    u->fragment = std::move(*f);
    // raw_fragment is kept only when the text's escaping differs from escape()'s form: "%7e"
    // decodes to "~", escapes back as "~" and is kept, while "x" is not.
    if (escape(u->fragment, Mode::kFragment) != frag) u->raw_fragment = std::string(frag);
  }
  return u;
}

Result<URL> URL::ParseRequestURI(std::string_view text) {
  // A request target is not split at "#", so any "#" stays in the path or query. Unless it is "*",
  // it must start with "/" or carry a scheme.
  auto u = parseURL(text, true);
  if (!u) return Fail(parseError(text, u.error()));
  return u;
}

Result<void> URL::SetPath(std::string_view escaped) {
  auto p = unescape(escaped, Mode::kPath);
  if (!p) return Fail(p.error());
  path = std::move(*p);
  // "/a%20b" decodes to "/a b" and escapes back to "/a%20b", so raw_path is cleared. "/a%2Fb"
  // decodes to "/a/b" and escapes back to "/a/b", so raw_path keeps "/a%2Fb".
  if (escape(path, Mode::kPath) == escaped) {
    raw_path.clear();
  } else {
    raw_path = std::string(escaped);
  }
  return {};
}

std::string URL::EscapedPath() const {
  // raw_path is used only while it is a valid escaping that still decodes to path; once path is
  // assigned directly, the canonical escaping of the new path is returned. EscapedFragment follows
  // the same rule for the fragment.
  if (!raw_path.empty() && validEncoded(raw_path, Mode::kPath)) {
    auto p = unescape(raw_path, Mode::kPath);
    if (p && *p == path) return raw_path;
  }
  if (path == "*") return "*";
  return escape(path, Mode::kPath);
}

std::string URL::EscapedFragment() const {
  if (!raw_fragment.empty() && validEncoded(raw_fragment, Mode::kFragment)) {
    auto f = unescape(raw_fragment, Mode::kFragment);
    if (f && *f == fragment) return raw_fragment;
  }
  return escape(fragment, Mode::kFragment);
}

std::string URL::String() const {
  std::string buf;
  if (!scheme.empty()) {
    buf += scheme;
    buf.push_back(':');
  }
  if (!opaque.empty()) {
    buf += opaque;
  } else {
    // "//" is written when there is a scheme, host or user info and a host, path or user info
    // follows. A scheme with an empty host and path "/p" thus gets "//" before the path, giving
    // three slashes.
    if (!scheme.empty() || !host.empty() || has_user_info) {
      if (!host.empty() || !path.empty() || has_user_info) buf += "//";
      if (has_user_info) {
        buf += user_info;
        buf.push_back('@');
      }
      if (!host.empty()) buf += escape(host, Mode::kHost);
    }
    std::string p = EscapedPath();
    // A relative path after a host gets a "/" so it does not run into the host name.
    if (!p.empty() && p[0] != '/' && !host.empty()) buf.push_back('/');
    // A path "a:b" with no scheme, host or user info is written as "./a:b".
    if (buf.empty()) {
      // A first segment with a colon would read as a scheme: prefix "./".
      std::string_view seg = std::string_view(p).substr(0, p.find('/'));
      if (seg.find(':') != std::string_view::npos) buf += "./";
    }
    buf += p;
  }
  // raw_query is written as stored, without escaping it again.
  if (force_query || !raw_query.empty()) {
    buf.push_back('?');
    buf += raw_query;
  }
  if (!fragment.empty()) {
    buf.push_back('#');
    buf += EscapedFragment();
  }
  return buf;
}

std::string URL::Hostname() const {
  std::string_view h = host;
  // A bracketed host yields the text inside the brackets, without port. Otherwise a valid ":port"
  // suffix is cut off, so "h:8080" gives "h".
  if (!h.empty() && h[0] == '[') {
    size_t end = h.find(']');
    return std::string(end == std::string_view::npos ? h.substr(1) : h.substr(1, end - 1));
  }
  size_t colon = h.rfind(':');
  if (colon != std::string_view::npos && validOptionalPort(h.substr(colon))) {
    return std::string(h.substr(0, colon));
  }
  return std::string(h);
}

std::string URL::Port() const {
  std::string_view h = host;
  size_t start = 0;
  if (!h.empty() && h[0] == '[') {
    size_t end = h.find(']');
    if (end == std::string_view::npos) return "";
    start = end + 1;
  }
  // The first ":" after any bracketed part starts the port, and it must be all digits: "h:8080"
  // gives "8080".
  size_t colon = h.find(':', start);
  if (colon == std::string_view::npos || !validOptionalPort(h.substr(colon))) return "";
  return std::string(h.substr(colon + 1));
}

// Errors in the raw query are dropped; the result holds just the pairs that decoded.
Values URL::Query() const {
  Values v;
  (void)ParseQueryInto(raw_query, v);
  return v;
}

std::string URL::RequestURI() const {
  std::string result = opaque;
  if (result.empty()) {
    // An empty path becomes "/". An opaque part starting with "//" gets its scheme back in front.
    result = EscapedPath();
    if (result.empty()) result = "/";
  } else if (HasPrefix(result, "//")) {
    result = scheme + ":" + result;
  }
  if (force_query || !raw_query.empty()) result += "?" + raw_query;
  return result;
}

URL URL::ResolveReference(const URL& ref) const {
  URL url = ref;
  // A ref with its own scheme, host or user info is taken whole, with only its dot segments
  // removed; the base supplies only the scheme when the ref has none.
  if (ref.scheme.empty()) url.scheme = scheme;
  if (!ref.scheme.empty() || !ref.host.empty() || ref.has_user_info) {
    (void)url.SetPath(resolvePath(ref.EscapedPath(), ""));
    return url;
  }
  if (!ref.opaque.empty()) {
    url.user_info.clear();
    url.has_user_info = false;
    url.host.clear();
    url.path.clear();
    url.raw_path.clear();
    return url;
  }
  // A ref with no path and no query keeps the base's query, and also the base's fragment when it
  // has none, so "#x" keeps the base query and takes fragment "x".
  if (ref.path.empty() && !ref.force_query && ref.raw_query.empty()) {
    url.raw_query = raw_query;
    if (ref.fragment.empty()) {
      url.fragment = fragment;
      url.raw_fragment = raw_fragment;
    }
  }
  // With an opaque base, a ref without a path takes the base's opaque part and drops any authority
  // and path.
  if (ref.path.empty() && !opaque.empty()) {
    url.opaque = opaque;
    url.user_info.clear();
    url.has_user_info = false;
    url.host.clear();
    url.path.clear();
    url.raw_path.clear();
    return url;
  }
  url.host = host;
  url.user_info = user_info;
  url.has_user_info = has_user_info;
  (void)url.SetPath(resolvePath(EscapedPath(), ref.EscapedPath()));
  return url;
}

// ---- Links as a browser reads them -------------------------------------------------------------

bool IsSpecialScheme(std::string_view scheme) {
  // For these schemes ReadLink reads "\" as "/" and skips extra slashes before a host. They are
  // compared as given, so callers pass lower case.
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
         scheme == "ftp" || scheme == "file";
}

BrowserLink ReadLink(std::string_view text) {
  // Bytes 0x00 to 0x20 are trimmed at both ends, so a leading control byte or space before
  // "javascript:" still leaves that scheme in front.
  auto isC0OrSpace = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  while (!text.empty() && isC0OrSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isC0OrSpace(text.back())) text.remove_suffix(1);

  BrowserLink out;
  bool clean = true;  // no space or control left inside
  out.text.reserve(text.size());
  for (char c : text) {
    auto u = static_cast<unsigned char>(c);
    // Tab, CR and LF inside the text are removed, so "java\tscript:" still reads as javascript,
    // but the link is then not well formed.
    if (c == '\t' || c == '\n' || c == '\r') {
      clean = false;
      continue;
    }
    // Other controls and spaces inside are kept, but they also make the link not well formed.
    if (u <= 0x20 || u == 0x7f) clean = false;
    out.text.push_back(c);
  }

  // The scheme: a letter, then letters, digits, "+", "-", "." up to the first ":".
  size_t after_scheme = 0;
  for (size_t i = 0; i < out.text.size(); ++i) {
    const char c = out.text[i];
    const bool alpha = IsASCIIAlpha(c);
    const bool other = IsASCIIDigit(c) || c == '+' || c == '-' || c == '.';
    if (alpha || (i > 0 && other)) continue;
    if (c == ':' && i > 0) {
      out.scheme = ASCIILower(std::string_view(out.text).substr(0, i));
      after_scheme = i + 1;
    }
    break;
  }

  // Backslashes read as slashes up to the query or fragment, for web schemes and relative links.
  const bool special = out.scheme.empty() || IsSpecialScheme(out.scheme);
  size_t end = out.text.find_first_of("?#", after_scheme);
  if (end == std::string::npos) end = out.text.size();
  if (special) {
    for (size_t i = after_scheme; i < end; ++i) {
      if (out.text[i] == '\\') out.text[i] = '/';
    }
  }

  std::string_view rest = std::string_view(out.text).substr(after_scheme, end - after_scheme);
  // "///h" and "/\h" both leave the site: once backslashes are slashes, every leading "/" is
  // skipped and the host is what follows. "file" and other schemes skip exactly two.
  if (rest.starts_with("//")) {
    out.has_authority = true;
    // Web schemes and relative links skip any number of slashes before the host.
    if (special && out.scheme != "file") {
      while (rest.starts_with("/")) rest.remove_prefix(1);
    } else {
      rest.remove_prefix(2);
    }
    std::string_view authority = rest.substr(0, rest.find('/'));
    // The last "@" ends any user info, and the host is lower-cased with its port kept:
    // "//user@Host:80/" gives "host:80".
    if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
      authority = authority.substr(at + 1);
    }
    out.host = ASCIILower(authority);
  }

  // A well-formed link needs no space or control inside and must pass URL::Parse after cleaning,
  // so "%zz" and "a b.md" are not well formed.
  out.well_formed = clean && URL::Parse(out.text).has_value();
  return out;
}

}  // namespace tessary::core
