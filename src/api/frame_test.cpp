// The frame's rules: parameter binding, bearer tokens, problem documents, service errors,
// request bodies and the embedded document.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "api/json.h"
#include "api/openapi.h"
#include "api/routes.h"
#include "api/testing/test_fixture.h"
#include "core/crypto.h"
#include "services/errors.h"

namespace tessary::api {
namespace {

using Strings = std::vector<std::string>;

// Records the operation called and its bound values.
class FakeServer : public ServerInterface {
 public:
  // The last operation reached, with its bound values joined by "|". Tests clear it before each
  // request, so an empty string after a request means no operation ran.
  std::string called;
  void CreateGuestCode(http::ResponseWriter&, http::Request&) override {
    called = "CreateGuestCode";
  }
  void CreateToken(http::ResponseWriter&, http::Request&) override { called = "CreateToken"; }
  void GetIndexStatus(http::ResponseWriter&, http::Request&) override { called = "GetIndexStatus"; }
  void GetPage(http::ResponseWriter&, http::Request&, const std::string& product,
               const std::string& version, const std::string& slug,
               const GetPageParams& p) override {
    called = "GetPage " + product + "|" + version + "|" + slug + "|" + p.Format.value_or("<none>");
  }
  void GetToc(http::ResponseWriter&, http::Request&, const std::string& product,
              const std::string& version, const GetTocParams& p) override {
    called = "GetToc " + product + "|" + version + "|" + p.Book.value_or("<none>");
  }
  void ListGuestCodes(http::ResponseWriter&, http::Request&) override { called = "ListGuestCodes"; }
  void ListProducts(http::ResponseWriter&, http::Request&) override { called = "ListProducts"; }
  void ListTokens(http::ResponseWriter&, http::Request&) override { called = "ListTokens"; }
  void RevokeGuestCode(http::ResponseWriter&, http::Request&, int64_t id) override {
    called = "RevokeGuestCode " + std::to_string(id);
  }
  void RevokeToken(http::ResponseWriter&, http::Request&, int64_t id) override {
    called = "RevokeToken " + std::to_string(id);
  }
  void Search(http::ResponseWriter&, http::Request&, const SearchParams& p) override {
    auto opt = [](const auto& v) {
      if (!v) return std::string("<none>");
      if constexpr (std::is_same_v<std::decay_t<decltype(*v)>, std::string>) {
        return *v;
      } else {
        return std::to_string(*v);
      }
    };
    called = "Search " + p.Q + "|" + opt(p.Product) + "|" + opt(p.Version) + "|" + opt(p.Book) +
             "|" + opt(p.Limit) + "|" + opt(p.Offset);
  }
  void StartIndexRun(http::ResponseWriter&, http::Request&) override { called = "StartIndexRun"; }
  void ListUsers(http::ResponseWriter&, http::Request&) override { called = "ListUsers"; }
  void EndUserSessions(http::ResponseWriter&, http::Request&, const std::string& id) override {
    called = "EndUserSessions " + id;
  }
  void RevokeUserTokens(http::ResponseWriter&, http::Request&, const std::string& id) override {
    called = "RevokeUserTokens " + id;
  }
  void GetDiff(http::ResponseWriter&, http::Request&, const std::string& product,
               const std::string& from, const std::string& to, const std::string& slug) override {
    called = "GetDiff " + product + "|" + from + "|" + to + "|" + slug;
  }
  void GetChanges(http::ResponseWriter&, http::Request&, const std::string& product,
                  const std::string& from, const std::string& to) override {
    called = "GetChanges " + product + "|" + from + "|" + to;
  }
  void ListAudit(http::ResponseWriter&, http::Request&, const ListAuditParams&) override {
    called = "ListAudit";
  }
  void ListIndexRunProblems(http::ResponseWriter&, http::Request&, int64_t id,
                            const PageParams& p) override {
    // An absent limit or offset prints as -1. So "/api/index/runs/7/problems?limit=5" yields
    // "ListIndexRunProblems 7|5|-1".
    called = "ListIndexRunProblems " + std::to_string(id) + "|" +
             std::to_string(p.Limit.value_or(-1)) + "|" + std::to_string(p.Offset.value_or(-1));
  }
  void ListBrokenLinks(http::ResponseWriter&, http::Request&, const PageParams&) override {
    called = "ListBrokenLinks";
  }
  void ListSynonymGroups(http::ResponseWriter&, http::Request&) override {
    called = "ListSynonymGroups";
  }
  void CreateSynonymGroup(http::ResponseWriter&, http::Request&) override {
    called = "CreateSynonymGroup";
  }
  void UpdateSynonymGroup(http::ResponseWriter&, http::Request&, int64_t id) override {
    called = "UpdateSynonymGroup " + std::to_string(id);
  }
  void DeleteSynonymGroup(http::ResponseWriter&, http::Request&, int64_t id) override {
    called = "DeleteSynonymGroup " + std::to_string(id);
  }
  void GetSearchAnalytics(http::ResponseWriter&, http::Request&,
                          const GetSearchAnalyticsParams& p) override {
    called = "GetSearchAnalytics " + p.From.value_or("<none>") + "|" + p.To.value_or("<none>");
  }
};

// Wires the fake into a fresh mux through HandlerWithOptions, with one marking middleware and
// badRequestHandler for binding failures. Each test gets its own fixture, so the fake, the mux and
// the flag start clean.
class BindingTest : public ::testing::Test {
 protected:
  BindingTest() {
    // A middleware that only records that it ran: binding must come first.
    MiddlewareFunc mark = [this](http::Handler next) -> http::Handler {
      // The wrapped handler sets the flag and then calls next. A request that reaches an operation
      // therefore always sets it. A failure case that leaves it false shows the 400 was written
      // before the middleware chain ran.
      return [this, next](http::ResponseWriter& w, http::Request& r) {
        middlewareRan_ = true;
        next(w, r);
      };
    };
    HandlerWithOptions(fake_, "", mux_, {mark}, badRequestHandler);
  }
  FakeServer fake_;
  http::Mux mux_;
  // Reset before each failure case, since a case that got through would leave it true for the next
  // one.
  bool middlewareRan_ = false;
};

TEST_F(BindingTest, BindsPathAndQueryParameters) {
  struct Case {
    std::string method, target, want;
  };
  // Each want is exactly the string FakeServer builds. Worked examples: "q=a+b%21" decodes '+' to
  // a space and %21 to '!', giving "a b!". "%2B7" decodes to "+7" and parses as 7.
  // "guide%2Finstall" binds as the one slug "guide/install", because an escaped slash does not
  // split the path. "100%25%2541" decodes only once, to "100%%41". An operation without query
  // parameters ignores even a repeated q, and a negative path id like -3 binds.
  std::vector<Case> cases = {
      {"GET", "/api/search?q=a+b%21", "Search a b!|<none>|<none>|<none>|<none>|<none>"},
      {"GET", "/api/search?q=x&product=&version=v&book=b&limit=5&offset=0", "Search x||v|b|5|0"},
      {"GET", "/api/search?limit=%2B7&q=x", "Search x|<none>|<none>|<none>|7|<none>"},
      {"GET", "/api/search?q=", "Search |<none>|<none>|<none>|<none>|<none>"},
      {"GET", "/api/pages/p/v/guide%2Finstall", "GetPage p|v|guide/install|<none>"},
      {"GET", "/api/pages/p%20q/v/100%25%2541?format=raw", "GetPage p q|v|100%%41|raw"},
      {"GET", "/api/toc/p/v?book=api", "GetToc p|v|api"},
      {"GET", "/api/diff/p/1.0/2%200/guide%2Finstall", "GetDiff p|1.0|2 0|guide/install"},
      {"GET", "/api/changes/p/1.0/2.0", "GetChanges p|1.0|2.0"},
      {"DELETE", "/api/guest-codes/42", "RevokeGuestCode 42"},
      {"DELETE", "/api/tokens/-3", "RevokeToken -3"},
      {"GET", "/api/products?q=ignored&q=twice", "ListProducts"},
      {"POST", "/api/index/runs", "StartIndexRun"},
      {"GET", "/api/index/runs/7/problems?limit=5", "ListIndexRunProblems 7|5|-1"},
      {"PUT", "/api/synonyms/3", "UpdateSynonymGroup 3"},
      {"GET", "/api/search-analytics?from=2026-01-01", "GetSearchAnalytics 2026-01-01|<none>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    // Cleared so that a value left from the previous case cannot satisfy this one.
    fake_.called.clear();
    auto r = http::NewTestRequest(c.method, c.target);
    http::ResponseRecorder w;
    mux_.ServeHTTP(w, r);
    // The body is printed on mismatch because a rejected request explains itself there.
    EXPECT_EQ(fake_.called, c.want) << w.Body();
  }
}

TEST_F(BindingTest, BindingFailuresAreBadRequestsBeforeTheMiddleware) {
  struct Case {
    std::string method, target, detail;
  };
  // Worked edges: an unescaped '+' in a query decodes to a space, so "limit=+1" fails as " 1"
  // while "%2B" yields a literal '+'. An overflowing integer gets an "out of range" text, separate
  // from "invalid integer"; 9223372036854775808 is one more than the largest int64. A
  // 100-character value comes back as its first 64 characters in quotes, followed by "…". Path
  // parameters like slug, version and the ids follow the same escape, UTF-8 and integer rules as
  // query ones.
  std::vector<Case> cases = {
      {"GET", "/api/search", "Query argument q is required, but not found"},
      {"GET", "/api/search?product=x", "Query argument q is required, but not found"},
      {"GET", "/api/search?q=a&q=b",
       "Invalid format for parameter q: multiple values for single value parameter 'q'"},
      {"GET", "/api/search?q=%zz", "Invalid format for parameter q: invalid URL escape \"%zz\""},
      {"GET", "/api/search?q=%FF%FE", "Invalid format for parameter q: invalid UTF-8"},
      {"GET", "/api/search?q=a;b",
       "Invalid format for parameter q: invalid semicolon separator in query"},
      {"GET", "/api/search?q=x&limit=ten",
       "Invalid format for parameter limit: invalid integer \"ten\""},
      {"GET", "/api/search?q=x&limit=", "Invalid format for parameter limit: invalid integer \"\""},
      {"GET", "/api/search?q=x&limit=1.5",
       "Invalid format for parameter limit: invalid integer \"1.5\""},
      {"GET", "/api/search?q=x&offset=99999999999999999999",
       "Invalid format for parameter offset: integer \"99999999999999999999\" out of range"},
      {"GET", "/api/search?q=x&limit=%2B-1",
       "Invalid format for parameter limit: invalid integer \"+-1\""},
      {"GET", "/api/search?q=x&limit=+1",
       "Invalid format for parameter limit: invalid integer \" 1\""},
      {"GET", "/api/toc/p/v?book=a&book=b",
       "Invalid format for parameter book: multiple values for single value parameter 'book'"},
      {"GET", "/api/pages/p/v/%FF", "Invalid format for parameter slug: invalid UTF-8"},
      {"GET", "/api/pages/p/%zz/s",
       "Invalid format for parameter version: invalid URL escape \"%zz\""},
      {"DELETE", "/api/tokens/abc",
       "Invalid format for parameter tokenId: invalid integer \"abc\""},
      {"DELETE", "/api/guest-codes/1e3",
       "Invalid format for parameter codeId: invalid integer \"1e3\""},
      {"DELETE", "/api/guest-codes/9223372036854775808",
       "Invalid format for parameter codeId: integer \"9223372036854775808\" out of range"},
      // What a caller sent comes back quoted and cut; markup travels escaped (below).
      {"DELETE", "/api/tokens/%3Cscript%3Ealert(1)%3C%2Fscript%3E",
       "Invalid format for parameter tokenId: invalid integer \"<script>alert(1)</script>\""},
      {"DELETE", "/api/tokens/" + std::string(100, 'x'),
       "Invalid format for parameter tokenId: invalid integer \"" + std::string(64, 'x') + "\"…"},
      {"DELETE", "/api/users/%FF/tokens", "Invalid format for parameter userId: invalid UTF-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    fake_.called.clear();
    middlewareRan_ = false;
    auto r = http::NewTestRequest(c.method, c.target);
    http::ResponseRecorder w;
    mux_.ServeHTTP(w, r);
    EXPECT_EQ(w.Code(), 400);
    EXPECT_EQ(w.Headers().Get("Content-Type"), "application/problem+json");
    EXPECT_EQ(w.Headers().Get("X-Content-Type-Options"), "nosniff");
    // Keys are inserted alphabetically because that is the order the writer emits, as the Shapes
    // test also shows. The body is then compared byte for byte.
    auto want = nlohmann::ordered_json{
        {"code", "bad-request"}, {"detail", c.detail}, {"status", 400}, {"title", "Bad request"}};
    // Every problem body ends with one newline after the compact JSON.
    std::string text = want.dump() + "\n";
    for (auto [raw, escaped] : {std::pair{"<", "\\u003c"}, std::pair{">", "\\u003e"}}) {
      for (size_t i = text.find(raw); i != std::string::npos; i = text.find(raw, i)) {
        text.replace(i, 1, escaped);
      }
    }
    EXPECT_EQ(w.Body(), text);
    // Parsing the body back yields the original detail, so the escaping changes only the JSON
    // encoding, not the value.
    EXPECT_EQ(nlohmann::json::parse(w.Body())["detail"], c.detail);
    EXPECT_FALSE(middlewareRan_);
    EXPECT_EQ(fake_.called, "");
  }
}

// Unregistered methods and shapes fall to the mux's own answers. PUT on /api/tokens gets 405, with
// Allow listing HEAD alongside the GET and POST registered there. A slug cannot span an unescaped
// slash, so the extra segment in "/a/b" gives 404.
TEST_F(BindingTest, OtherMethodsAndPathsAreTheMuxDefaults) {
  auto r = http::NewTestRequest("PUT", "/api/tokens");
  http::ResponseRecorder w;
  mux_.ServeHTTP(w, r);
  EXPECT_EQ(w.Code(), 405);
  EXPECT_EQ(w.Headers().Get("Allow"), "GET, HEAD, POST");
  auto r2 = http::NewTestRequest("GET", "/api/pages/p/v/a/b");
  http::ResponseRecorder w2;
  mux_.ServeHTTP(w2, r2);
  EXPECT_EQ(w2.Code(), 404);
}

TEST(ProblemTest, Shapes) {
  struct Case {
    int status;
    std::string title, detail, code, want;
  };
  // An empty detail or empty code is left out of the body, while status and title are always
  // written. The 500 row has neither.
  std::vector<Case> cases = {
      {400, "Bad request", "x", "bad-request",
       R"({"code":"bad-request","detail":"x","status":400,"title":"Bad request"})"},
      {404, "Not found", "", "not-found",
       R"({"code":"not-found","status":404,"title":"Not found"})"},
      {500, "Internal server error", "", "", R"({"status":500,"title":"Internal server error"})"},
  };
  for (const auto& c : cases) {
    http::ResponseRecorder w;
    writeProblem(w, c.status, c.title, c.detail, c.code);
    EXPECT_EQ(w.Code(), c.status);
    EXPECT_EQ(w.Headers().Get("Content-Type"), "application/problem+json");
    EXPECT_EQ(w.Body(), c.want + "\n");
  }
}

TEST(ProblemTest, ServiceErrorMapping) {
  struct Case {
    core::Error err;
    int status;  // 0: not handled
    std::string want;
  };
  // writeServiceError looks through Wrap to the service error underneath. For invalid input, the
  // detail is the whole wrapped message, e.g. "create guest code: invalid input: x". For not
  // found, forbidden and conflict, no detail is sent. An unrecognized error returns false and
  // writes nothing, so Status() stays 0 and the body stays empty.
  std::vector<Case> cases = {
      {core::WithDetail(services::ErrInvalidInput, "a label is required"), 400,
       R"({"code":"bad-request","detail":"a label is required","status":400,"title":"Bad request"})"},
      {core::Wrap(core::WithDetail(services::ErrInvalidInput, "x"), "create guest code"), 400,
       R"({"code":"bad-request","detail":"create guest code: invalid input: x","status":400,"title":"Bad request"})"},
      {core::Wrap(services::ErrNotFound, "get guest code"), 404,
       R"({"code":"not-found","status":404,"title":"Not found"})"},
      {services::ErrForbidden, 403, R"({"code":"forbidden","status":403,"title":"Forbidden"})"},
      {services::ErrIndexRunning, 409, R"({"code":"conflict","status":409,"title":"Conflict"})"},
      {core::Error::New("disk on fire"), 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.err.Message());
    http::ResponseRecorder w;
    EXPECT_EQ(writeServiceError(w, c.err), c.status != 0);
    EXPECT_EQ(w.Status(), c.status);
    EXPECT_EQ(w.Body(), c.want.empty() ? "" : c.want + "\n");
  }
}

// The generic 500 body carries the code "internal-error" and no message text. The error's own text
// goes only to one ERROR log line under "internal error".
TEST(ProblemTest, InternalErrorTextIsLoggedNotSent) {
  services::testing::LogCapture logs;
  http::ResponseRecorder w;
  writeInternalError(w, core::Error::New("secret path /var/lib/x"));
  EXPECT_EQ(w.Body(), R"({"code":"internal-error","status":500,"title":"Internal server error"})"
                      "\n");
  auto lines = logs.WithMsg("internal error");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["level"], "ERROR");
  EXPECT_EQ(lines[0]["error"], "secret path /var/lib/x");
}

TEST(JSONTest, WriteJSONIsCompactWithANewline) {
  http::ResponseRecorder w;
  // Insertion order is kept, output has no spaces and ends with a newline. The invalid byte 0xFF
  // is written as U+FFFD (EF BF BD) rather than failing the response.
  writeJSON(w, 201, nlohmann::ordered_json{{"b", 1}, {"a", "x\xff"}});
  EXPECT_EQ(w.Code(), 201);
  EXPECT_EQ(w.Headers().Get("Content-Type"), "application/json");
  EXPECT_EQ(w.Body(), "{\"b\":1,\"a\":\"x\xEF\xBF\xBD\"}\n");
}

TEST(JSONTest, DecodeBodies) {
  auto req = [](std::string body) { return http::NewTestRequest("POST", "/x", std::move(body)); };
  struct Case {
    std::string name, body;
    bool ok;
    std::string label;     // wanted label when ok
    bool expires = false;  // wanted: an expiry was set
  };
  // 100000 opening brackets exceed the decoder's nesting limit. The later row with 100 '[' and 99
  // ']' stays within the limit and fails only because the array is unfinished.
  std::string deep(100000, '[');
  // {"label":"pad"} is 15 bytes, so adding kMaxBodyBytes - 15 spaces makes the body exactly
  // kMaxBodyBytes long. One more space is rejected even though it is only white space.
  std::string padded = R"({"label":"pad"})" + std::string(kMaxBodyBytes - 15, ' ');
  std::vector<Case> cases = {
      {"plain", R"({"label":"a","expiresAt":"2030-01-02T03:04:05Z"})", true, "a", true},
      {"case-insensitive names, last wins", R"({"LABEL":"a","Label":"b"})", true, "b"},
      {"unknown members ignored", R"({"x":{"y":[1,2,{"z":null}]},"label":"c"})", true, "c"},
      {"first value only", R"({"label":"d"} {"label":"e"} garbage)", true, "d"},
      {"null body", "null", true, ""},
      {"null label keeps it", R"({"label":null})", true, ""},
      {"exactly 1 MiB", padded, true, "pad"},
      {"one byte over 1 MiB", padded + " ", false},
      {"empty", "", false},
      {"only white space", "  \n", false},
      {"malformed", R"({"label":})", false},
      {"truncated", R"({"label":"ab)", false},
      {"deeply nested", deep, false},
      {"nested within the limit but unfinished", std::string(100, '[') + std::string(99, ']'),
       false},
      {"array", R"(["label"])", false},
      {"string", R"("label")", false},
      {"wrong type", R"({"label":5})", false},
      {"date only", R"({"label":"a","expiresAt":"2030-01-02"})", false},
      {"time as number", R"({"label":"a","expiresAt":1893456000})", false},
      {"invalid UTF-8", "{\"label\":\"\xff\"}", false},
      {"huge number elsewhere", R"({"n":1e999999,"label":"a"})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh struct for each case, so a label left by an earlier case cannot make the null rows
    // pass.
    GuestCodeCreate g;
    auto st = decodeJSON(req(c.body), g);
    EXPECT_EQ(st.has_value(), c.ok) << (st ? "" : st.error().Message());
    // Fields are checked only when decoding succeeded and was meant to.
    if (st && c.ok) {
      EXPECT_EQ(g.Label, c.label);
      EXPECT_EQ(g.ExpiresAt.has_value(), c.expires);
    }
  }
  IndexRunCreate run;
  // "Mode" binds to Mode through the same case-insensitive match. A number for a string field
  // fails.
  EXPECT_TRUE(decodeJSON(req(R"({"Mode":"full"})"), run).has_value());
  EXPECT_EQ(run.Mode, "full");
  EXPECT_FALSE(decodeJSON(req(R"({"mode":1})"), run).has_value());
  PersonalAccessTokenCreate tok;
  // Fractional seconds and a +02:00 offset are accepted. The stored instant formats back in UTC,
  // so 03:04:05.5+02:00 becomes 01:04:05.5Z.
  EXPECT_TRUE(decodeJSON(req(R"({"expiresat":"2030-01-02T03:04:05.5+02:00"})"), tok).has_value());
  EXPECT_EQ(core::FormatRFC3339Nano(tok.ExpiresAt, true), "2030-01-02T01:04:05.5Z");
}

TEST(OpenAPIDocumentTest, DecodingErrorsAreRememberedAndAnsweredAsInternalErrors) {
  // Each decoding stage prefixes its own message: "error base64 decoding spec: " for bad base64
  // and "read flate: " for bad compressed data.
  auto bad64 = decodeSpec("not base64!");
  ASSERT_FALSE(bad64.has_value());
  EXPECT_TRUE(bad64.error().Message().starts_with("error base64 decoding spec: "))
      << bad64.error().Message();
  auto badFlate = decodeSpec(core::Base64Encode("this is not deflate data at all"));
  ASSERT_FALSE(badFlate.has_value());
  EXPECT_TRUE(badFlate.error().Message().starts_with("read flate: ")) << badFlate.error().Message();

  // A $ref into another file is rejected, with its path reported in normalized form
  // ("./a/../other.json" becomes "other.json"). A reference within the document, starting with
  // "#", passes here even though there is no components section to resolve it against.
  auto ext = parseSpec(R"({"openapi":"3.1.0","paths":{"/x":{"$ref":"./a/../other.json#/p"}}})");
  ASSERT_FALSE(ext.has_value());
  EXPECT_EQ(ext.error().Message(), "path not found: other.json");
  EXPECT_TRUE(parseSpec(R"({"a":{"$ref":"#/components/schemas/X"}})").has_value());

  services::testing::LogCapture logs;
  // The handler takes a loader function, and this loader fails with the flate error. The handler
  // answers 500 without leaking the error text and logs it once as an internal error.
  auto h =
      openAPISpecHandler([&] { return Result<nlohmann::ordered_json>(Fail(badFlate.error())); });
  auto r = http::NewTestRequest("GET", "/api/openapi.json");
  http::ResponseRecorder w;
  h(w, r);
  EXPECT_EQ(w.Code(), 500);
  EXPECT_EQ(w.Body().find("flate"), std::string::npos);
  EXPECT_EQ(logs.WithMsg("internal error").size(), 1u);
}

// Bearer tokens against the real token service.
class BearerTest : public testing::APITest {};

TEST_F(BearerTest, AuthenticationReasons) {
  // NewToken makes a token for alice, and the highest id among her tokens is then revoked. That
  // leaves revoked as the text of a token that no longer authenticates.
  std::string revoked = NewToken("alice");
  auto mine = tokens_->List(services::testing::Ctx(), "alice");
  ASSERT_TRUE(mine.has_value());
  int64_t newest = 0;  // the token just made: the highest id
  for (const auto& t : *mine) newest = std::max(newest, t.ID);
  ASSERT_TRUE(tokens_->Revoke(services::testing::Ctx(), newest, "alice").has_value());
  std::string expiring;
  {
    // The expiry is set two seconds before env_.Now(), so this token is already expired when used.
    auto t =
        tokens_->Create(services::testing::Ctx(), "alice", env_.Now() - std::chrono::seconds(2));
    ASSERT_TRUE(t.has_value());
    expiring = t->Text;
  }
  struct Case {
    std::string name, header;
    int status;
    std::string reason;  // "" when accepted
  };
  // "missing" covers no header, a scheme other than exactly "Bearer " and an empty token.
  // "invalid" covers a token that is present but unknown, revoked, expired or preceded by an extra
  // space. It also covers the stored hash, so presenting the hash does not authenticate. A valid
  // token whose owner has no role gets 403 "no-role".
  std::vector<Case> cases = {
      {"no header", "", 401, "missing"},
      {"lower-case scheme", "bearer " + memberToken_, 401, "missing"},
      {"nothing after the scheme", "Bearer ", 401, "missing"},
      {"two spaces", "Bearer  " + memberToken_, 401, "invalid"},
      {"other scheme", "Basic " + memberToken_, 401, "missing"},
      {"unknown token", "Bearer nope", 401, "invalid"},
      {"the stored hash", "Bearer " + services::hashToken(memberToken_), 401, "invalid"},
      {"revoked", "Bearer " + revoked, 401, "invalid"},
      {"expired", "Bearer " + expiring, 401, "invalid"},
      {"owner without a role", "Bearer " + noRoleToken_, 403, "no-role"},
      {"member", "Bearer " + memberToken_, 200, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared so that Auth() holds only this request's reasons: one reason per rejection and none
    // on success.
    observer_.Clear();
    services::testing::LogCapture logs;
    http::HeaderMap h;
    // The "no header" case sends no Authorization header at all, rather than an empty one.
    if (!c.header.empty()) h.Add("Authorization", c.header);
    auto w = Do("GET", "/api/products", "", "", h);
    EXPECT_EQ(w.Code(), c.status) << w.Body();
    EXPECT_EQ(observer_.Auth(), c.reason.empty() ? Strings{} : Strings{c.reason});
    // No outcome, 401 or otherwise, adds a WWW-Authenticate header.
    EXPECT_FALSE(w.Headers().Has("WWW-Authenticate"));
    if (c.status == 401) {
      EXPECT_EQ(Body(w)["code"], "unauthorized");
      EXPECT_EQ(Body(w)["detail"], "A valid bearer token is required.");
      EXPECT_EQ(logs.WithMsg("api: request rejected, no valid bearer token").size(), 1u);
    }
    // An invalid token adds a WARN line with the path and remote address, on top of the general
    // rejection line that every 401 logs.
    if (c.reason == "invalid") {
      auto lines = logs.WithMsg("api: bearer token rejected");
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(lines[0]["level"], "WARN");
      EXPECT_EQ(lines[0]["path"], "/api/products");
      EXPECT_EQ(lines[0]["remote_addr"], "192.0.2.1:1234");
    }
    if (c.reason == "no-role") {
      EXPECT_EQ(Body(w)["detail"],
                "The token's owner is no longer a member of an authorized group.");
      // The no-role log line names the owner, here "ghost".
      EXPECT_EQ(logs.WithMsg("api: token owner no longer has a role")[0]["user_id"], "ghost");
    }
    // The member token's text must not appear anywhere in the raw log, in any case.
    EXPECT_EQ(logs.Raw().find(memberToken_), std::string::npos) << "a token is never logged";
  }
}

TEST_F(BearerTest, PublicRoutesNeedNoToken) {
  // These routes are reached without any Authorization header.
  auto doc = Do("GET", "/api/openapi.json");
  EXPECT_EQ(doc.Code(), 200);
  EXPECT_EQ(doc.Headers().Get("Content-Type"), "application/json");
  auto redirect = Do("GET", "/api/docs");
  EXPECT_EQ(redirect.Code(), 301);
  EXPECT_EQ(redirect.Headers().Get("Location"), "/api/docs/");
  // The JSON document also carries nosniff, like the problem responses.
  EXPECT_EQ(doc.Headers().Get("X-Content-Type-Options"), "nosniff");
  auto page = Do("GET", "/api/docs/");
  ASSERT_EQ(page.Code(), 200);
  EXPECT_NE(page.Body().find("<title>tessary API docs</title>"), std::string::npos);
  EXPECT_EQ(page.Body().find("<script>"), std::string::npos) << "no inline script";
  EXPECT_NE(page.Body().find("<script src=\"/api/docs/init.js\"></script>"), std::string::npos);
  EXPECT_NE(Do("GET", "/api/docs/init.js").Body().find("url: \"/api/openapi.json\""),
            std::string::npos);
  // The empty name is the docs page itself. Every docs asset must carry a CSP starting
  // "default-src 'none'; script-src 'self';", which is why the page loads init.js from a file
  // instead of an inline script. Each one also needs frame-ancestors 'none', X-Frame-Options DENY
  // and nosniff.
  for (std::string f : {"", "swagger-ui.css", "swagger-ui-bundle.js",
                        "swagger-ui-standalone-preset.js", "init.js"}) {
    auto w = Do("GET", "/api/docs/" + f);
    EXPECT_EQ(w.Code(), 200) << f;
    EXPECT_TRUE(w.Headers()
                    .Get("Content-Security-Policy")
                    .starts_with("default-src 'none'; "
                                 "script-src 'self';"))
        << f;
    EXPECT_NE(w.Headers().Get("Content-Security-Policy").find("frame-ancestors 'none'"),
              std::string::npos);
    EXPECT_EQ(w.Headers().Get("X-Frame-Options"), "DENY") << f;
    EXPECT_EQ(w.Headers().Get("X-Content-Type-Options"), "nosniff") << f;
  }
  // Only the listed assets are served, so an unknown file under /api/docs/ gives 404.
  EXPECT_EQ(Do("GET", "/api/docs/nope.js").Code(), 404);
  // None of these requests went through bearer authentication, so no reason was recorded.
  EXPECT_EQ(observer_.Auth(), Strings{});
}

}  // namespace
}  // namespace tessary::api
