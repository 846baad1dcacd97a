// In-process tests of the router, the request helpers and the response helpers.
#include <gtest/gtest.h>

#include "http/content_type.h"
#include "http/cookie.h"
#include "http/fs.h"
#include "http/multipart.h"
#include "http/mux.h"
#include "http/origin.h"
#include "http/serve_content.h"
#include "http/testing/testing.h"

namespace tessary::http {
namespace {

// A handler that answers with its pattern and the path values it was given.
Handler echo(std::vector<std::string> names = {}) {
  // The names are captured by value, so each handler keeps its own list. The body is the matched
  // pattern plus "|name=value" for each listed wildcard, which the tables compare against.
  return [names](ResponseWriter& w, Request& r) {
    std::string body = r.Pattern();
    for (const auto& n : names) body += "|" + n + "=" + r.PathValue(n);
    w.Write(body);
  };
}

// The cases expect a forwarded proto of exactly "https" or "http" to override the TLS flag. Any
// other value, including "HTTPS" and "ftp", falls back to https with TLS and http without it.
TEST(Origin, SchemeFromForwardedProtoOrTLS) {
  struct Case {
    std::string host;
    bool tls;
    std::string proto, want;
  } cases[] = {
      {"docs.example.com:8443", false, "https", "https://docs.example.com:8443"},
      {"docs.example.com:8080", false, "HTTPS", "http://docs.example.com:8080"},
      {"h", true, "", "https://h"},
      {"h", true, "http", "http://h"},
      {"h", false, "ftp", "http://h"},
  };
  // Streaming the proto names the failing case in the test output.
  for (const auto& c : cases) EXPECT_EQ(OriginFrom(c.host, c.tls, c.proto), c.want) << c.proto;
}

TEST(Mux, Table) {
  Mux mux;
  mux.Handle("GET /healthz", echo());
  mux.Handle("GET /static/", echo());
  // "{$}" matches only "/" itself, so "/nope" gets 404 instead of this handler.
  mux.Handle("GET /{$}", echo());
  mux.Handle("GET /search", echo());
  mux.Handle("POST /login/mock", echo());
  mux.Handle("GET /read/{product}/{version}/{slug...}", echo({"product", "version", "slug"}));
  mux.Handle("GET /admin/guests", echo());
  mux.Handle("POST /admin/guests", echo());
  mux.Handle("POST /admin/guests/{id}/revoke", echo({"id"}));
  mux.Handle("GET /profile", echo());
  mux.Handle("PATCH /profile", echo());
  mux.Handle("DELETE /api/tokens/{tokenId}", echo({"tokenId"}));
  mux.Handle("GET /api/docs/", echo());
  // The slashless path is mapped explicitly with RedirectHandler, beside the subtree pattern above
  // it.
  mux.Handle("GET /api/docs", RedirectHandler("/api/docs/", 301));
  // This pattern has no method, so it accepts any method. For GET and HEAD, "GET /any/lit" is more
  // specific and wins, while POST /any/lit falls back here with x=lit.
  mux.Handle("/any/{x}", echo({"x"}));
  mux.Handle("GET /any/lit", echo());
  mux.Handle("GET /files/{name}", echo({"name"}));
  // "{$}" after a wildcard matches "/files/a/" only. "/files/a/b" matches neither pattern and gets
  // 404.
  mux.Handle("GET /files/{name}/{$}", echo({"name"}));

  // `location` holds the expected Location header for 301 rows and the expected Allow header for
  // 405 rows.
  struct Case {
    std::string method, target;
    int code;
    std::string body;      // expected body (for 200), or "" to skip
    std::string location;  // Location for redirects, Allow for 405
  };
  // GET patterns also serve HEAD, and any Allow list that includes GET includes HEAD. "/static"
  // redirects to "/static/" with its query kept. Unclean paths such as "/read//p/../q/v/x"
  // redirect to their cleaned form before matching. An encoded "%2F" stays inside one wildcard
  // value and is decoded there. "/read/p/v/" gives an empty slug, while "/read/p/v" redirects.
  const Case cases[] = {
      {"GET", "/healthz", 200, "GET /healthz", ""},
      {"HEAD", "/healthz", 200, "GET /healthz", ""},
      {"POST", "/healthz", 405, "Method Not Allowed\n", "GET, HEAD"},
      {"GET", "/nope", 404, "404 page not found\n", ""},
      {"GET", "/", 200, "GET /{$}", ""},
      {"GET", "/static", 301, "", "/static/"},
      {"GET", "/static?v=1", 301, "", "/static/?v=1"},
      {"GET", "/static/", 200, "GET /static/", ""},
      {"GET", "/static/css/app.css", 200, "GET /static/", ""},
      {"HEAD", "/static/js/hl.js", 200, "GET /static/", ""},
      {"POST", "/static/x", 405, "", "GET, HEAD"},
      {"GET", "/search?q=a+b", 200, "GET /search", ""},
      {"POST", "/search", 405, "Method Not Allowed\n", "GET, HEAD"},
      {"GET", "/login/mock", 405, "", "POST"},
      {"GET", "/read/p/1.0/guide/install.md", 200,
       "GET /read/{product}/{version}/{slug...}|product=p|version=1.0|slug=guide/install.md", ""},
      {"GET", "/read/my%20p/v/a%2Fb/c%20d.md", 200,
       "GET /read/{product}/{version}/{slug...}|product=my p|version=v|slug=a/b/c d.md", ""},
      {"GET", "/read/p/v/", 200,
       "GET /read/{product}/{version}/{slug...}|product=p|version=v|slug=", ""},
      {"GET", "/read/p/v", 301, "", "/read/p/v/"},
      {"GET", "/read//p/../q/v/x", 301, "", "/read/q/v/x"},
      {"GET", "/a/./b?x=1", 301, "", "/a/b?x=1"},
      {"GET", "/static/../search", 301, "", "/search"},
      {"GET", "/admin/guests", 200, "GET /admin/guests", ""},
      {"POST", "/admin/guests", 200, "POST /admin/guests", ""},
      {"DELETE", "/admin/guests", 405, "", "GET, HEAD, POST"},
      {"POST", "/admin/guests/a%2Fb/revoke", 200, "POST /admin/guests/{id}/revoke|id=a/b", ""},
      {"GET", "/admin/guests/42/revoke", 405, "", "POST"},
      {"PUT", "/profile", 405, "", "GET, HEAD, PATCH"},
      {"GET", "/profile/", 404, "404 page not found\n", ""},
      {"DELETE", "/api/tokens/t1", 200, "DELETE /api/tokens/{tokenId}|tokenId=t1", ""},
      {"GET", "/api/tokens/t1", 405, "", "DELETE"},
      {"GET", "/api/docs", 301, "", "/api/docs/"},
      {"GET", "/api/docs/index.html", 200, "GET /api/docs/", ""},
      {"GET", "/any/lit", 200, "GET /any/lit", ""},
      {"HEAD", "/any/lit", 200, "GET /any/lit", ""},
      {"POST", "/any/lit", 200, "/any/{x}|x=lit", ""},
      {"GET", "/any/other", 200, "/any/{x}|x=other", ""},
      {"GET", "/files/a", 200, "GET /files/{name}|name=a", ""},
      {"GET", "/files/a/", 200, "GET /files/{name}/{$}|name=a", ""},
      {"GET", "/files/a/b", 404, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    auto r = NewTestRequest(c.method, c.target);
    ResponseRecorder w;
    // The request is passed by reference, so the loop can read r.Pattern() after serving.
    mux.ServeHTTP(w, r);
    EXPECT_EQ(w.Code(), c.code);
    // An empty expected body means the body is not checked, as in most 301 and 405 rows.
    if (!c.body.empty()) {
      EXPECT_EQ(w.Body(), c.body);
    }
    if (c.code == 301) {
      EXPECT_EQ(w.Headers().Get("Location"), c.location);
    }
    if (c.code == 405) {
      EXPECT_EQ(w.Headers().Get("Allow"), c.location);
    }
    // 404 and 405 answers are plain text marked nosniff, and they leave the request's pattern
    // empty because no route was chosen.
    if (c.code == 404 || c.code == 405) {
      EXPECT_EQ(w.Headers().Get("Content-Type"), "text/plain; charset=utf-8");
      EXPECT_EQ(w.Headers().Get("X-Content-Type-Options"), "nosniff");
      EXPECT_EQ(r.Pattern(), "");
    }
  }
}

TEST(Mux, RegistrationErrors) {
  Mux mux;
  ASSERT_TRUE(mux.Register("GET /a/{x}/b", echo()));
  // "GET /a/{x}/{y}" matches every path "GET /a/{x}/b" matches and more, so it is strictly more
  // general and accepted.
  ASSERT_TRUE(mux.Register("GET /a/{x}/{y}", echo()));              // more general: fine
  // The method-less "/a/c/" is more general in method but more specific in path than "GET
  // /a/{x}/b". Both match GET /a/c/b with neither winning, so this registration must fail.
  ASSERT_TRUE(mux.Register("/a/c/", echo()).has_value() == false);  // /a/c/b: both match
  // Conflicts arise when two patterns share some path and neither is more specific, even when only
  // a wildcard name differs. Parse errors give a byte offset into the whole pattern string. In
  // "GET /x/{a}/{a}", offset 11 is where the second "{a}" starts, since "GET /x/{a}/" is 11 bytes.
  // In "GET /x/a{b}", offset 7 is the start of that segment.
  const std::pair<std::string, std::string> cases[] = {
      {"GET /a/c/{y}",
       "pattern \"GET /a/c/{y}\" conflicts with pattern \"GET /a/{x}/b\": both "
       "match some paths"},
      {"GET /a/{z}/b",
       "pattern \"GET /a/{z}/b\" conflicts with pattern \"GET /a/{x}/b\": both "
       "match some paths"},
      {"bad", "parsing \"bad\": at offset 0: host/path missing /"},
      {"GET /x/{a}/{a}", "parsing \"GET /x/{a}/{a}\": at offset 11: duplicate wildcard name \"a\""},
      {"GET /x/{a...}/y", "parsing \"GET /x/{a...}/y\": at offset 7: {...} wildcard not at end"},
      {"GET /x/a{b}",
       "parsing \"GET /x/a{b}\": at offset 7: bad wildcard segment (must start "
       "with '{')"},
      {"GET /x/../y",
       "parsing \"GET /x/../y\": at offset 4: non-CONNECT pattern with unclean "
       "path can never match"},
  };
  // Each bad pattern is tried against the three registered above, and the error's Message is
  // compared word for word.
  for (const auto& [pattern, err] : cases) {
    auto st = mux.Register(pattern, echo());
    ASSERT_FALSE(st) << pattern;
    EXPECT_EQ(st.error().Message(), err);
  }
}

// The mux records the matched pattern on the caller's request, so middleware wrapping ServeHTTP
// still sees it afterwards. StripPrefix removes "/api/docs" from both the decoded and the escaped
// path.
TEST(Mux, PatternVisibleToOuterMiddlewareAndStripPrefix) {
  Mux mux;
  mux.Handle("GET /api/docs/", StripPrefix("/api/docs", [](ResponseWriter& w, Request& r) {
               w.Write(r.Path() + " " + r.EscapedPath());
             }));
  std::string seen;
  Handler outer = [&](ResponseWriter& w, Request& r) {
    mux.ServeHTTP(w, r);
    seen = r.Pattern();
  };
  auto r = NewTestRequest("GET", "/api/docs/a%20b.css");
  ResponseRecorder w;
  outer(w, r);
  EXPECT_EQ(w.Body(), "/a b.css /a%20b.css");
  EXPECT_EQ(seen, "GET /api/docs/");
  // ".." segments that would climb above the root stop at "/". The trailing slash is kept, and an
  // empty path becomes "/".
  EXPECT_EQ(CleanPath("a/b/../../../c/"), "/c/");
  EXPECT_EQ(CleanPath(""), "/");
}

TEST(Request, FormQueryCookies) {
  // Two Cookie fields whose names differ only in case are both read for cookies.
  HeaderMap h{{"Content-Type", "application/x-www-form-urlencoded; charset=utf-8"},
              {"Cookie", "tessary_session=abc; other=\"q\""},
              {"cookie", "third=3"}};
  auto r = NewTestRequest("POST", "/guest?next=%2Fread&code=fromquery", "code=a+b&x=1", h);
  ASSERT_TRUE(r.ParseForm());
  // Body values come before query values in Form, and FormValue returns the first. So "code" is "a
  // b", not "fromquery".
  EXPECT_EQ(r.FormValue("code"), "a b");  // body before query
  EXPECT_EQ(r.Form().All("code"), (std::vector<std::string>{"a b", "fromquery"}));
  // PostFormValue reads only the body, so "next", which appears only in the query, gives "".
  EXPECT_EQ(r.PostFormValue("next"), "");
  EXPECT_EQ(r.FormValue("next"), "/read");
  EXPECT_EQ(r.Query().Get("code"), "fromquery");
  EXPECT_EQ(r.Cookie("tessary_session"), "abc");
  // Surrounding double quotes are removed from a cookie value.
  EXPECT_EQ(r.Cookie("other"), "q");
  EXPECT_EQ(r.Cookie("third"), "3");
  EXPECT_EQ(r.Cookie("missing"), std::nullopt);
  EXPECT_EQ(r.Header("content-type"), "application/x-www-form-urlencoded; charset=utf-8");

  // A bad escape makes ParseForm fail, yet the valid pair "b=2" after it is still returned.
  auto bad = NewTestRequest("POST", "/x?y=1", "a=%zz&b=2",
                            {{"Content-Type", "application/x-www-form-urlencoded"}});
  auto st = bad.ParseForm();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "invalid URL escape \"%zz\"");
  EXPECT_EQ(bad.FormValue("b"), "2");

  // One byte over kMaxFormBytes is enough to refuse the body.
  auto big = NewTestRequest("POST", "/x", std::string(kMaxFormBytes + 1, 'a'),
                            {{"Content-Type", "application/x-www-form-urlencoded"}});
  EXPECT_EQ(big.ParseForm().error().Message(), "http: POST too large");

  // GET ignores the body; the query still counts.
  auto get = NewTestRequest("GET", "/s?q=x", "q=body",
                            {{"Content-Type", "application/x-www-form-urlencoded"}});
  // FormValue is called here without an explicit ParseForm. For GET, the body "q=body" is ignored
  // and only the query counts.
  EXPECT_EQ(get.FormValue("q"), "x");

  struct Slot {
    int v;
  };
  // Request stores one value per type: Get<T> returns what Set stored for T, and nullptr for a
  // type never set.
  r.Set(std::make_shared<Slot>(Slot{7}));
  ASSERT_NE(r.Get<Slot>(), nullptr);
  EXPECT_EQ(r.Get<Slot>()->v, 7);
  EXPECT_EQ(r.Get<std::string>(), nullptr);
}

TEST(Request, MultipartForm) {
  const std::string body =
      "preamble\r\n--b0UND\r\nContent-Disposition: form-data; name=\"sub\"\r\n\r\nalice\r\n"
      "--b0UND\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.txt\"\r\n"
      "Content-Type: text/plain\r\n\r\nnot a field\r\n"
      "--b0UND\r\ncontent-disposition: form-data; name=\"note\"\r\n\r\nline 1\r\n--b0UNDx\r\n"
      "\r\n--b0UND--\r\nepilogue";
  // The boundary parameter may be quoted. The body also has a preamble and an epilogue around the
  // parts, and neither becomes a field.
  auto r = NewTestRequest("POST", "/login/mock?sub=q&next=%2F", body,
                          {{"Content-Type", "multipart/form-data; boundary=\"b0UND\""}});
  ASSERT_TRUE(r.ParseForm()) << r.ParseForm().error().Message();
  // The part with a filename is not taken as a field. A lowercase content-disposition header is
  // still accepted.
  EXPECT_EQ(r.Form().All("sub"), (std::vector<std::string>{"alice", "q"}));  // body first
  EXPECT_EQ(r.PostFormValue("sub"), "alice");
  EXPECT_EQ(r.FormValue("next"), "/");
  EXPECT_FALSE(r.Form().Has("file"));
  // A boundary-like line that does not end there is content.
  EXPECT_EQ(r.FormValue("note"), "line 1\r\n--b0UNDx\r\n");
}

// Hostile and malformed multipart bodies: an error (the handlers' "bad form"), no field taken
// from a body that failed, never a crash or a hang.
TEST(Request, MultipartFormRefusesMalformedInput) {
  // `part` is one complete field a=v without a closing boundary, reused to build the cases.
  const std::string part = "--B\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nv\r\n";
  std::string many;
  // The loop runs kMaxMultipartParts + 1 times, one part over the limit.
  for (size_t i = 0; i <= kMaxMultipartParts; ++i) many += part;
  many += "--B--\r\n";
  struct Case {
    std::string name, contentType, body;
  } cases[] = {
      {"no boundary parameter", "multipart/form-data", part + "--B--"},
      {"empty boundary", "multipart/form-data; boundary=\"\"", part + "--B--"},
      {"boundary over 70 characters", "multipart/form-data; boundary=" + std::string(71, 'b'),
       "--" + std::string(71, 'b') + "--"},
      {"boundary with a bad character", "multipart/form-data; boundary=\"a\x01\"", "--a\x01--"},
      {"unterminated quoted parameter", "multipart/form-data; boundary=\"B", part + "--B--"},
      {"repeated parameter", "multipart/form-data; boundary=B; boundary=C", part + "--B--"},
      {"empty body", "multipart/form-data; boundary=B", ""},
      {"no opening boundary", "multipart/form-data; boundary=B", "name=value"},
      {"no closing boundary", "multipart/form-data; boundary=B", part},
      {"headers never end", "multipart/form-data; boundary=B",
       "--B\r\nContent-Disposition: form-data; name=\"a\""},
      {"header without colon", "multipart/form-data; boundary=B",
       "--B\r\nContent-Disposition form-data\r\n\r\nv\r\n--B--"},
      {"folded header", "multipart/form-data; boundary=B",
       "--B\r\nContent-Disposition: form-data;\r\n name=\"a\"\r\n\r\nv\r\n--B--"},
      {"malformed disposition", "multipart/form-data; boundary=B",
       "--B\r\nContent-Disposition: form-data; name=\"a\r\n\r\nv\r\n--B--"},
      {"two dispositions", "multipart/form-data; boundary=B",
       "--B\r\nContent-Disposition: form-data; name=a\r\nContent-Disposition: form-data; "
       "name=b\r\n\r\nv\r\n--B--"},
      {"huge part headers", "multipart/form-data; boundary=B",
       "--B\r\nX-Pad: " + std::string(kMaxMultipartHeaderBytes, 'x') +
           "\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nv\r\n--B--"},
      {"too many parts", "multipart/form-data; boundary=B", many},
      {"closing boundary followed by garbage", "multipart/form-data; boundary=B",
       "--B\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nv\r\n--B junk"},
      {"body over the limit", "multipart/form-data; boundary=B",
       "--B\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n" +
           std::string(kMaxFormBytes, 'x') + "\r\n--B--"},
  };
  // Each case must fail, and the field "a" must not appear in PostForm, so a failed body leaves no
  // partial fields behind.
  for (const auto& c : cases) {
    auto r = NewTestRequest("POST", "/x", c.body, {{"Content-Type", c.contentType}});
    EXPECT_FALSE(r.ParseForm()) << c.name;
    EXPECT_FALSE(r.PostForm().Has("a")) << c.name;
  }
  // The limits themselves are fine: the largest part count, an empty value, bare LF lines.
  many.resize(many.size() - part.size() - 7);
  many += "--B--\r\n";
  core::Values fields;
  // ParseMultipartForm takes the body and the bare boundary directly and fills a core::Values.
  EXPECT_TRUE(ParseMultipartForm(many, "B", fields));
  EXPECT_EQ(fields.size(), kMaxMultipartParts);
  fields = {};
  // Bare LF line endings are accepted. "e" gets an empty value, and the quoted name "q\"x" is
  // unescaped to q"x.
  ASSERT_TRUE(ParseMultipartForm(
      "--B\nContent-Disposition: form-data; name=e\n\n\n--B\nContent-Disposition: form-data; "
      "name=\"q\\\"x\"\n\nv\n--B--",
      "B", fields));
  EXPECT_EQ(fields.Pairs(), (std::vector<core::Values::Pair>{{"e", ""}, {"q\"x", "v"}}));
}

TEST(Response, HelpersAndCookies) {
  ResponseRecorder w;
  w.WriteHeader(403);
  // Once a status is written, later WriteHeader calls do not change it.
  w.WriteHeader(500);  // ignored: the first status wins
  w.Write("x");
  EXPECT_EQ(w.Code(), 403);

  ResponseRecorder e;
  // Error appends a newline to the message.
  Error(e, "bad form", 400);
  EXPECT_EQ(e.Code(), 400);
  EXPECT_EQ(e.Body(), "bad form\n");

  auto r = NewTestRequest("GET", "/x");
  ResponseRecorder red;
  Redirect(red, r, "/login?next=%2Fx", 303);
  EXPECT_EQ(red.Code(), 303);
  EXPECT_EQ(red.Headers().Get("Location"), "/login?next=%2Fx");

  Cookie c{.name = "tessary_session",
           .value = "abc",
           .path = "/",
           .expires = core::ParseHTTPDate("Sun, 06 Nov 1994 08:49:37 GMT"),
           .max_age = 3600,
           .http_only = true,
           .secure = true,
           .same_site = SameSite::kLax};
  // The attributes always appear in this order: Path, Domain, Expires, Max-Age, HttpOnly, Secure,
  // SameSite.
  EXPECT_EQ(c.String(),
            "tessary_session=abc; Path=/; Expires=Sun, 06 Nov 1994 08:49:37 GMT; Max-Age=3600; "
            "HttpOnly; Secure; SameSite=Lax");
  EXPECT_EQ((Cookie{.name = "a", .value = "x y", .max_age = -1}).String(), "a=\"x y\"; Max-Age=0");
  // A space makes the name an invalid token, so String returns "".
  EXPECT_EQ((Cookie{.name = "bad name", .value = "x"}).String(), "");
}

TEST(ServeContent, RangesAndConditions) {
  const std::string body = "0123456789abcdef";
  auto mod = core::ParseHTTPDate("Sun, 06 Nov 1994 08:49:37 GMT");
  struct Case {
    std::string method;
    HeaderMap headers;
    int code;
    std::string body;
    std::string contentRange;
  };
  const Case cases[] = {
      {"GET", {}, 200, body, ""},
      {"HEAD", {}, 200, "", ""},
      {"GET", {{"Range", "bytes=0-3"}}, 206, "0123", "bytes 0-3/16"},
      {"GET", {{"Range", "bytes=-4"}}, 206, "cdef", "bytes 12-15/16"},
      {"GET", {{"Range", "bytes=10-"}}, 206, "abcdef", "bytes 10-15/16"},
      {"GET", {{"Range", "bytes=20-30"}}, 416, "invalid range: failed to overlap\n", "bytes */16"},
      {"GET", {{"Range", "items=1-2"}}, 416, "invalid range\n", ""},
      {"GET", {{"If-Modified-Since", "Sun, 06 Nov 1994 08:49:37 GMT"}}, 304, "", ""},
      {"GET", {{"If-Modified-Since", "Sun, 06 Nov 1994 08:49:36 GMT"}}, 200, body, ""},
      {"GET", {{"If-Unmodified-Since", "Sun, 06 Nov 1994 08:49:36 GMT"}}, 412, "", ""},
      {"GET",
       {{"Range", "bytes=0-1"}, {"If-Range", "Sun, 06 Nov 1994 08:49:30 GMT"}},
       200,
       body,
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + (c.headers.empty() ? "" : c.headers.Fields()[0].second));
    auto r = NewTestRequest(c.method, "/f.txt", "", c.headers);
    ResponseRecorder w;
    // Sub-second precision of the modification time does not count.
    ServeContent(w, r, "f.txt", *mod + std::chrono::milliseconds(300), body);
    EXPECT_EQ(w.Code(), c.code);
    EXPECT_EQ(w.Body(), c.body);
    EXPECT_EQ(w.Headers().Get("Content-Range"), c.contentRange);
    if (c.code == 200 || c.code == 206) {
      EXPECT_EQ(w.Headers().Get("Content-Type"), "text/plain; charset=utf-8");
      EXPECT_EQ(w.Headers().Get("Accept-Ranges"), "bytes");
      EXPECT_EQ(w.Headers().Get("Last-Modified"), "Sun, 06 Nov 1994 08:49:37 GMT");
      // For HEAD, Content-Length gives the full size although the body is empty.
      EXPECT_EQ(w.Headers().Get("Content-Length"),
                std::to_string(c.method == "HEAD" ? body.size() : c.body.size()));
    }
  }
  // Several ranges: multipart/byteranges.
  auto r = NewTestRequest("GET", "/f", "", {{"Range", "bytes=0-1,4-5"}});
  ResponseRecorder w;
  // With no modification time there is no Last-Modified. Each part carries its own Content-Range
  // and Content-Type, and the body ends with the boundary followed by "--".
  ServeContent(w, r, "f", std::nullopt, body);
  EXPECT_EQ(w.Code(), 206);
  std::string ct = w.Headers().Get("Content-Type");
  ASSERT_TRUE(ct.starts_with("multipart/byteranges; boundary="));
  // The boundary is read back from the header, so the test does not depend on how it is chosen.
  std::string boundary = ct.substr(ct.find('=') + 1);
  EXPECT_EQ(w.Body(), "--" + boundary +
                          "\r\nContent-Range: bytes 0-1/16\r\nContent-Type: text/plain; "
                          "charset=utf-8\r\n\r\n01\r\n--" +
                          boundary +
                          "\r\nContent-Range: bytes 4-5/16\r\nContent-Type: text/plain; "
                          "charset=utf-8\r\n\r\n45\r\n--" +
                          boundary + "--\r\n");
  EXPECT_EQ(w.Headers().Get("Last-Modified"), "");

  EXPECT_EQ(TypeByExtension("a/app.CSS"), "text/css; charset=utf-8");
}

// A Range must not make the answer larger than the content: overlapping parts, parts adding up
// to more than the content, or more than 100 parts get the whole content with 200.
TEST(ServeContent, RangeAmplificationServesWholeContent) {
  std::string content(4096, 'x');
  // manyRanges builds n one-byte ranges at 0, step, 2*step and so on. manyRanges(3, 2) gives
  // "bytes=0-0,2-2,4-4", and a step of 0 repeats byte 0.
  auto manyRanges = [](int n, int step) {
    std::string s = "bytes=";
    for (int i = 0; i < n; ++i) {
      if (i) s += ",";
      s += std::to_string(i * step) + "-" + std::to_string(i * step);
    }
    return s;
  };
  struct Case {
    std::string range;
    int code;
  };
  // "-4096,0-0" asks for 4096 + 1 = 4097 bytes of a 4096-byte content, so the whole content is
  // sent. manyRanges(101, 2) is one part over the 100-part cap, while manyRanges(100, 2) sits at
  // the cap with disjoint ranges and still gets 206.
  const Case cases[] = {
      {"bytes=0-9,5-14", 200},      // overlap
      {"bytes=10-19,0-10", 200},    // overlap, out of order
      {"bytes=0-0,0-0,0-0", 200},   // the same byte again and again
      {"bytes=-4096,0-0", 200},     // sum over the size
      {manyRanges(101, 2), 200},    // too many parts
      {manyRanges(10000, 0), 200},  // ten thousand times byte 0
      {manyRanges(100, 2), 206},    // at the cap, disjoint: still served as parts
      {"bytes=0-0,2-2", 206},       // disjoint
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.range.substr(0, 40));
    auto r = NewTestRequest("GET", "/f.txt", "", {{"Range", c.range}});
    ResponseRecorder w;
    ServeContent(w, r, "f.txt", std::nullopt, content);
    EXPECT_EQ(w.Code(), c.code);
    if (c.code == 200) {
      EXPECT_EQ(w.Body(), content);
    }
    // Even a 206 answer with its multipart framing must stay under five times the content size.
    EXPECT_LT(w.Body().size(), content.size() * 5);
  }
}

TEST(ServeContent, TypesAndSniffing) {
  EXPECT_EQ(TypeByExtension("a/app.CSS"), "text/css; charset=utf-8");
  EXPECT_EQ(TypeByExtension("f.ttf"), "font/ttf");
  EXPECT_EQ(DetectContentType("<!DOCTYPE html><p>"), "text/html; charset=utf-8");
  // The PNG signature at the start decides the type. The trailing dots do not affect it.
  EXPECT_EQ(DetectContentType("\x89PNG\x0D\x0A\x1A\x0A...."), "image/png");
  // Three bytes that match no signature and include binary bytes give application/octet-stream.
  EXPECT_EQ(DetectContentType(std::string("\x00\x01\x02", 3)), "application/octet-stream");
}

}  // namespace
}  // namespace tessary::http
