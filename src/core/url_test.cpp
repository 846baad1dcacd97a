/*
 * Table-driven checks of the escaping, query parsing, URL parsing, reference resolution and
 * browser-style link reading declared in core/url.h. Each test builds a const array of cases and
 * loops over it, comparing results field by field, and streams the input into each expectation so
 * a failure names its row. The escaping table is run in both directions, and the ReadLink table is
 * supplied by testing::LinkCases rather than written here.
 */
#include "core/url.h"

#include <gtest/gtest.h>

#include "core/testing/link_cases.h"

namespace tessary::core {
namespace {

// Each row is a round trip: `query` and `pathSegment` are what the escapers must produce and also
// what the unescapers must turn back into `in`, so a new row must be lossless both ways.
TEST(URLEscape, Table) {
  struct Case {
    std::string in, query, pathSegment;
  };
  // "a+b=c&d" and "x;y,z:@$" mark the split between the two escapers: path segments keep "+", "=",
  // "&", ":", "@" and "$", while ";" and "," are escaped by both.
  const Case cases[] = {
      {"", "", ""},
      {"abcXYZ019-_.~", "abcXYZ019-_.~", "abcXYZ019-_.~"},
      {"a b", "a+b", "a%20b"},
      {"a/b?c", "a%2Fb%3Fc", "a%2Fb%3Fc"},
      {"a+b=c&d", "a%2Bb%3Dc%26d", "a+b=c&d"},
      {"x;y,z:@$", "x%3By%2Cz%3A%40%24", "x%3By%2Cz:@$"},
      {"100%", "100%25", "100%25"},
      {"é", "%C3%A9", "%C3%A9"},
      {"\n", "%0A", "%0A"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(QueryEscape(c.in), c.query) << c.in;
    EXPECT_EQ(PathEscape(c.in), c.pathSegment) << c.in;
    // The expected encoding is decoded, not the escaper's output, so escape and unescape are
    // checked independently.
    EXPECT_EQ(QueryUnescape(c.query).value(), c.in) << c.query;
    EXPECT_EQ(PathUnescape(c.pathSegment).value(), c.in) << c.pathSegment;
  }
}

TEST(URLUnescape, Table) {
  struct Case {
    std::string in;
    bool query;
    // When `ok` is false this holds the exact error message.
    std::string want;  // or the error text
    bool ok;
  };
  // The message quotes at most the "%" and two following bytes: "%4g1" reports "%4g", while "ab%"
  // and "ab%4" quote only what is left after the "%".
  const Case cases[] = {
      {"a+b", true, "a b", true},
      {"a+b", false, "a+b", true},
      {"%41%62", true, "Ab", true},
      {"%e2%82%AC", false, "\xe2\x82\xac", true},
      {"%zz", true, "invalid URL escape \"%zz\"", false},
      {"ab%", true, "invalid URL escape \"%\"", false},
      {"ab%4", false, "invalid URL escape \"%4\"", false},
      {"%4g1", false, "invalid URL escape \"%4g\"", false},
  };
  for (const auto& c : cases) {
    // The same "a+b" gives a space only through QueryUnescape; PathUnescape leaves "+".
    auto got = c.query ? QueryUnescape(c.in) : PathUnescape(c.in);
    ASSERT_EQ(got.has_value(), c.ok) << c.in;
    EXPECT_EQ(c.ok ? *got : got.error().Message(), c.want) << c.in;
  }
}

TEST(Values, ParseAndEncode) {
  struct Case {
    std::string query;
    Values want;
    std::string err;  // "" when none
    std::string encoded;
  };
  // "a=1&b&a=2&&c=" covers a pair without "=", a skipped empty pair and a repeated name; Encode
  // sorts by name yet keeps a=1 before a=2. The two malformed rows drop only the bad pair and
  // still report the error.
  const Case cases[] = {
      {"", {}, "", ""},
      {"q=a+b&page=2", {{"q", "a b"}, {"page", "2"}}, "", "page=2&q=a+b"},
      {"a=1&b&a=2&&c=", {{"a", "1"}, {"b", ""}, {"a", "2"}, {"c", ""}}, "", "a=1&a=2&b=&c="},
      {"x=%zz&y=1", {{"y", "1"}}, "invalid URL escape \"%zz\"", "y=1"},
      {"a=1;b=2&c=3", {{"c", "3"}}, "invalid semicolon separator in query", "c=3"},
      {"next=%2Fread%2Fp", {{"next", "/read/p"}}, "", "next=%2Fread%2Fp"},
      {"version=1&q=x&product=p&page=2&book=b",
       {{"version", "1"}, {"q", "x"}, {"product", "p"}, {"page", "2"}, {"book", "b"}},
       "",
       "book=b&page=2&product=p&q=x&version=1"},
  };
  for (const auto& c : cases) {
    Values got;
    // ParseQueryInto keeps the good pairs after a malformed one, so `want` and `err` can be
    // checked on the same call.
    auto st = ParseQueryInto(c.query, got);
    EXPECT_EQ(got, c.want) << c.query;
    // An empty `err` means the call must succeed.
    EXPECT_EQ(st ? "" : st.error().Message(), c.err) << c.query;
    EXPECT_EQ(got.Encode(), c.encoded) << c.query;
  }
  // The initializer list keeps duplicate names; Get sees the first "a", All sees both.
  Values v{{"a", "1"}, {"b", "2"}, {"a", "3"}};
  EXPECT_EQ(v.Get("a"), "1");
  EXPECT_EQ(v.All("a"), (std::vector<std::string>{"1", "3"}));
  EXPECT_TRUE(v.Has("b"));
  EXPECT_FALSE(v.Has("c"));
  // Set collapses the two "a" pairs into one at the first one's place, so "b" stays second.
  v.Set("a", "x");
  EXPECT_EQ(v, (Values{{"a", "x"}, {"b", "2"}}));
  v.Del("b");
  EXPECT_EQ(v, (Values{{"a", "x"}}));
}

TEST(URLParse, Table) {
  struct Case {
    std::string in;
    std::string scheme, host, path, rawQuery, fragment;
    std::string out;  // String(); for errors, the error text
    // Defaults to true so success rows can omit it; for failing rows `out` is the error message.
    bool ok = true;
  };
  // "/read/p/v/a%2Fb" decodes to "/read/p/v/a/b" in path but String() still gives "%2F"; "/a?"
  // keeps its bare "?"; "HTTPS" is lower-cased while the host keeps its case.
  const Case cases[] = {
      {"http://example.com/a/b?x=1#frag", "http", "example.com", "/a/b", "x=1", "frag",
       "http://example.com/a/b?x=1#frag"},
      {"HTTPS://User:pw@Example.com:8443/p", "https", "Example.com:8443", "/p", "", "",
       "https://User:pw@Example.com:8443/p"},
      {"My Page.md", "", "", "My Page.md", "", "", "My%20Page.md"},
      {"../img/a b.png#x y", "", "", "../img/a b.png", "", "x y", "../img/a%20b.png#x%20y"},
      {"/read/p/v/a%2Fb", "", "", "/read/p/v/a/b", "", "", "/read/p/v/a%2Fb"},
      {"guide.md#install", "", "", "guide.md", "", "install", "guide.md#install"},
      {"#top", "", "", "", "", "top", "#top"},
      {"?q=1", "", "", "", "q=1", "", "?q=1"},
      {"mailto:a@example.com", "mailto", "", "", "", "", "mailto:a@example.com"},
      {"//cdn.example.com/x.js", "", "cdn.example.com", "/x.js", "", "", "//cdn.example.com/x.js"},
      {"http://[::1]:8080/", "http", "[::1]:8080", "/", "", "", "http://[::1]:8080/"},
      {"/a?", "", "", "/a", "", "", "/a?"},
      {"héllo/wörld", "", "", "héllo/wörld", "", "", "h%C3%A9llo/w%C3%B6rld"},
      {"javascript:alert(1)", "javascript", "", "", "", "", "javascript:alert(1)"},
      {"%zz", "", "", "", "", "", "parse \"%zz\": invalid URL escape \"%zz\"", false},
      {"a:b/c", "a", "", "", "", "", "a:b/c"},
      {":x", "", "", "", "", "", "parse \":x\": missing protocol scheme", false},
      {"1a:b", "", "", "", "", "", "parse \"1a:b\": first path segment in URL cannot contain colon",
       false},
      {"http://h:x/", "", "", "", "", "", "parse \"http://h:x/\": invalid port \":x\" after host",
       false},
      {"a\nb", "", "", "", "", "", "parse \"a\\nb\": net/url: invalid control character in URL",
       false},
  };
  for (const auto& c : cases) {
    auto u = URL::Parse(c.in);
    ASSERT_EQ(u.has_value(), c.ok) << c.in << (u ? "" : ": " + u.error().Message());
    // Error rows check only the message; the field columns are empty placeholders.
    if (!c.ok) {
      EXPECT_EQ(u.error().Message(), c.out);
      continue;
    }
    EXPECT_EQ(u->scheme, c.scheme) << c.in;
    EXPECT_EQ(u->host, c.host) << c.in;
    EXPECT_EQ(u->path, c.path) << c.in;
    EXPECT_EQ(u->raw_query, c.rawQuery) << c.in;
    EXPECT_EQ(u->fragment, c.fragment) << c.in;
    EXPECT_EQ(u->String(), c.out) << c.in;
    EXPECT_EQ(u->IsAbs(), !c.scheme.empty()) << c.in;
  }
  // Hostname drops the brackets and the port of an IPv6 host.
  auto u = URL::Parse("http://[::1]:8080/x").value();
  EXPECT_EQ(u.Hostname(), "::1");
  EXPECT_EQ(u.Port(), "8080");
  // RequestURI keeps the path escaped and appends the raw query.
  EXPECT_EQ(URL::Parse("http://h/a%20b?q=1").value().RequestURI(), "/a%20b?q=1");
}

TEST(URLResolveReference, Table) {
  // RFC 3986 section 5.4 examples, plus the relative links of documentation pages.
  const std::string base = "http://a/b/c/d;p?q";
  // "../../../g" shows that ".." above the root is dropped; "" returns the base with its query;
  // "//g" replaces the host and everything after it.
  const std::pair<std::string, std::string> cases[] = {
      {"g", "http://a/b/c/g"},
      {"./g", "http://a/b/c/g"},
      {"g/", "http://a/b/c/g/"},
      {"/g", "http://a/g"},
      {"//g", "http://g"},
      {"?y", "http://a/b/c/d;p?y"},
      {"g?y", "http://a/b/c/g?y"},
      {"#s", "http://a/b/c/d;p?q#s"},
      {"g#s", "http://a/b/c/g#s"},
      {"", "http://a/b/c/d;p?q"},
      {".", "http://a/b/c/"},
      {"./", "http://a/b/c/"},
      {"..", "http://a/b/"},
      {"../g", "http://a/b/g"},
      {"../..", "http://a/"},
      {"../../g", "http://a/g"},
      {"../../../g", "http://a/g"},
      {"/./g", "http://a/g"},
      {"g.", "http://a/b/c/g."},
      {"g/../h", "http://a/b/c/h"},
      {"https://x/y", "https://x/y"},
      {"My Page.md", "http://a/b/c/My%20Page.md"},
  };
  auto b = URL::Parse(base).value();
  for (const auto& [ref, want] : cases) {
    auto r = URL::Parse(ref).value();
    EXPECT_EQ(b.ResolveReference(r).String(), want) << ref;
  }
  // A path-only base, as link rewriting uses it.
  auto doc = URL::Parse("/read/prod/1.0/guide/install.md").value();
  EXPECT_EQ(doc.ResolveReference(URL::Parse("../assets/a b.png").value()).String(),
            "/read/prod/1.0/assets/a%20b.png");
}

TEST(ReadLink, SharedTable) {
  // Only scheme, host and well_formed are compared here; the cleaned text is checked in the next
  // test.
  for (const auto& c : testing::LinkCases()) {
    BrowserLink link = ReadLink(c.in);
    EXPECT_EQ(link.scheme, c.scheme) << c.in;
    EXPECT_EQ(link.host, c.host) << c.in;
    EXPECT_EQ(link.well_formed, c.well_formed) << c.in;
  }
}

TEST(ReadLink, CleansTheTextAsABrowserDoes) {
  // The leading space and \x01 and the trailing space and newline are trimmed; the tab inside is
  // removed.
  EXPECT_EQ(ReadLink(" \x01java\tscript:x \n").text, "javascript:x");
  // Backslashes before "?" become slashes; those in the query and fragment stay.
  EXPECT_EQ(ReadLink("\\\\h\\p?a\\b#c\\d").text, "//h/p?a\\b#c\\d");
  EXPECT_EQ(ReadLink("mailto:a\\b").text, "mailto:a\\b");  // not a web scheme
  // Two leading slashes name a host; one does not.
  EXPECT_TRUE(ReadLink("//h").has_authority);
  EXPECT_FALSE(ReadLink("/h").has_authority);
}

}  // namespace
}  // namespace tessary::core
