// URL and form encoding: escaping, query values, and one small parser of URL references.
//
// The rules, by example:
//
//   QueryEscape("a b/c")        == "a+b%2Fc"     letters, digits, - _ . ~ stay; space is "+"
//   PathEscape("My Page.md")    == "My%20Page.md" one path segment ("/" is escaped too)
//   QueryUnescape("a+b%21")     == "a b!"        "%zz" is an error
//   Values::Encode()            == "book=x&page=2&q=a+b"  sorted by name
//   URL::Parse("My Page.md")->String() == "My%20Page.md"  lenient: a space is accepted
//
// All functions are pure and thread-safe; Values and URL are plain values.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"

namespace tessary::core {

// ---- Escaping ----------------------------------------------------------------------------------

// Escapes a query component: letters, digits and "-_.~" stay, a space becomes "+", every other
// byte "%XX" with upper-case hex digits.
std::string QueryEscape(std::string_view s);
// Escapes one path segment: as QueryEscape, but a space becomes "%20" and "$&+:=@" stay; "/"
// ";" "," "?" are escaped.
std::string PathEscape(std::string_view s);
// Escapes a whole path: as PathEscape but "/" ";" "," stay.
std::string EscapePath(std::string_view s);

// Decodes a query component: "+" is a space, "%XX" a byte. A "%" not followed by two hex digits
// is the error `invalid URL escape "%zz"`.
Result<std::string> QueryUnescape(std::string_view s);
// Decodes a path or path segment: as QueryUnescape but "+" stays "+".
Result<std::string> PathUnescape(std::string_view s);

// ---- Query values ------------------------------------------------------------------------------

// An ordered list of name/value pairs, as a query string or a form body holds them. Names may
// repeat; Get returns the first value. Keeps insertion order; Encode sorts by name.
class Values {
 public:
  using Pair = std::pair<std::string, std::string>;

  Values() = default;
  Values(std::initializer_list<Pair> pairs) : pairs_(pairs) {}

  // The first value of `name`, or "" when there is none.
  std::string Get(std::string_view name) const;
  // True when `name` occurs at least once (possibly with an empty value).
  bool Has(std::string_view name) const;
  // Every value of `name`, in order.
  std::vector<std::string> All(std::string_view name) const;

  // Appends a pair.
  void Add(std::string name, std::string value);
  // Replaces every value of `name` with this one (kept at the place of the first occurrence).
  void Set(std::string name, std::string value);
  // Removes every pair named `name`.
  void Del(std::string_view name);

  bool empty() const { return pairs_.empty(); }
  size_t size() const { return pairs_.size(); }
  const std::vector<Pair>& Pairs() const { return pairs_; }
  auto begin() const { return pairs_.begin(); }
  auto end() const { return pairs_.end(); }

  // "name=value&..." sorted by name (pairs with the same name keep their order), both parts
  // query-escaped. "" when empty.
  std::string Encode() const;

  bool operator==(const Values&) const = default;

 private:
  std::vector<Pair> pairs_;
};

// The query-string rule, shared by every reader of queries and form bodies: "&" separates the
// pairs, empty pairs are skipped, a pair without "=" has an empty value, names and values are
// query-unescaped, and a ";" in a pair makes it malformed (ErrQuerySemicolon, "invalid semicolon
// separator in query": old servers split on it, and two parsers disagreeing on a pair is a way to
// smuggle one past a check).
inline constexpr Sentinel ErrQuerySemicolon{"invalid semicolon separator in query"};
struct QueryPair {
  Result<std::string> Name;   // an error when the name is badly escaped
  Result<std::string> Value;  // ErrQuerySemicolon, or an error when the value is badly escaped
};
// The pairs of "a=1&b=x+y&a=2" in order, as described above.
std::vector<QueryPair> SplitQuery(std::string_view query);

// Parses "a=1&b=x+y&a=2" into `into` (appending), pair by pair (SplitQuery): a pair without "=" has
// an empty value, empty pairs are skipped, names and values are query-unescaped. A malformed pair
// (a bad escape, or a ";" in it: `invalid semicolon separator in query`) is skipped and parsing
// goes on; the first such error is returned after all pairs were read.
Result<void> ParseQueryInto(std::string_view query, Values& into);
// ParseQueryInto on a fresh Values; fails on the first malformed pair.
Result<Values> ParseQuery(std::string_view query);

// ---- URL references ----------------------------------------------------------------------------

// A parsed URL reference, absolute ("https://h/p?q#f") or relative ("../a b.md#x"). Lenient:
// characters that should have been escaped (a space, non-ASCII) are accepted in the path, query
// and fragment and escaped on output.
//
//   scheme://user_info@host/path?raw_query#fragment      opaque: "mailto:a@b" -> opaque "a@b"
struct URL {
  std::string scheme;     // lower-cased, "" for a relative reference
  std::string opaque;     // the rest of "scheme:rest" when rest does not begin with "/"
  std::string user_info;  // raw text before "@" in the authority, "" when absent
  bool has_user_info = false;
  std::string host;          // "host", "host:port" or "[::1]:port"
  std::string path;          // decoded path ("/a b/c")
  std::string raw_path;      // the path as written when it differs from the default encoding
  bool force_query = false;  // the text ended in a bare "?"
  std::string raw_query;     // the query as written, without "?"
  std::string fragment;      // decoded fragment, without "#"
  std::string raw_fragment;  // the fragment as written when it differs from the default encoding

  // Parses a URL reference. Errors: `parse "ht tp://x": first path segment in URL
  // cannot contain colon`, `parse "%zz": invalid URL escape "%zz"`, `invalid port ":x" after
  // host`, `missing protocol scheme`, `net/url: invalid control character in URL`.
  static Result<URL> Parse(std::string_view text);
  // Parses an HTTP request target ("/path?query"); the text must be an absolute path or an
  // absolute URL; no fragment is recognised.
  static Result<URL> ParseRequestURI(std::string_view text);

  // The reference as text, every part escaped as needed ("My%20Page.md").
  std::string String() const;
  // True when the URL has a scheme.
  bool IsAbs() const { return !scheme.empty(); }
  // The path as it goes on the wire: raw_path when it is a valid encoding of path, else the
  // escaped path.
  std::string EscapedPath() const;
  std::string EscapedFragment() const;
  // The host without port (no brackets for IPv6), and the port ("" when none).
  std::string Hostname() const;
  std::string Port() const;
  // The query parsed into values; malformed pairs are dropped.
  Values Query() const;
  // EscapedPath (or "/" when empty) plus "?" and the raw query when there is one.
  std::string RequestURI() const;
  // `ref` resolved against this URL as its base: a part `ref` has replaces this URL's and every
  // part after it; a relative path is merged with the base path up to its last "/"; "." and ".."
  // segments are removed. "a/b" against "http://h/x/y" is "http://h/x/a/b".
  URL ResolveReference(const URL& ref) const;

  // Sets path (decoded) from its escaped form, keeping raw_path when it differs; fails on a bad
  // escape.
  Result<void> SetPath(std::string_view escaped);
};

// ---- Links as a browser reads them -------------------------------------------------------------

// What a browser makes of a link it finds in an attribute of a page served over http(s): the
// one reading that every judge of a link in this program uses (the sanitiser, the URL filter of
// the page components, the link rewriting of rendered documents), so that they cannot disagree.
//
// The browser's clean-up comes first: leading and trailing C0 controls and spaces are dropped,
// and tabs, line feeds and carriage returns anywhere are removed ("java\tscript:" is
// "javascript:"). The scheme is a letter followed by letters, digits, "+", "-" or "." before the
// first ":", in any letter case. For the web schemes (http, https, ws, wss, ftp, file) and for a
// relative reference (resolved against the page's own http(s) address) a backslash counts as a
// slash, and a reference that then begins with two slashes names a host of its own, however many
// slashes follow (but for "file:") ("\\evil.example", "/\\evil.example" and "///evil.example" all
// leave the site).
struct BrowserLink {
  // The reference after the clean-up, with backslashes turned into slashes where the browser
  // reads them so (before any "?" or "#").
  std::string text;
  std::string scheme;          // lower case; "" for a relative reference
  bool has_authority = false;  // the reference names a host: it leaves this site
  std::string host;            // that host ("host", "host:port"), lower case; may be empty
  // The reference is well formed as written: after trimming it holds no space or control
  // character, and it parses as a URL reference (valid "%" escapes, user info, host and port,
  // no colon in the first segment of a relative path). A reference that is not well formed may
  // still be followed by a browser; callers that keep only clean links check this.
  bool well_formed = false;
};

// Reads `text` as a browser reads a link (see BrowserLink).
BrowserLink ReadLink(std::string_view text);

// The schemes a browser treats as hierarchical web schemes (backslash is a slash for them).
bool IsSpecialScheme(std::string_view scheme);

}  // namespace tessary::core
