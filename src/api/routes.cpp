/*
 * Connects the API's operations to the HTTP mux. routeTable pairs each method, path and operation
 * name with a binder that reads that operation's path and query parameters, through params, into
 * typed values and returns a handler that calls ServerInterface with them. HandlerWithOptions
 * registers every route under base_url. On each request it binds the parameters first: a binding
 * error goes to error_handler without running any middleware, while a success is stored on the
 * request as a boundCall, which the innermost handler calls once the middleware chain lets the
 * request through. OperationRoutes exposes the same routes in table order.
 */
#include "api/routes.h"

#include <charconv>
#include <memory>
#include <utility>

#include "api/json.h"
#include "core/strings.h"
#include "core/unicode.h"
#include "core/url.h"

namespace tessary::api {

namespace {

// One name=value pair of the query; the value is an error when it is malformed.
struct queryArg {
  // Names are compared as written, with exact case, by queryRaw.
  std::string name;
  // A malformed value only becomes an error when its parameter is actually asked for.
  Result<std::string> value;
};

// Every separator yields a cut, so "a//b" gives "a", "", "b"; "/api/x" gives "", "api", "x"; and
// "" gives one empty piece.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (true) {
    size_t i = s.find(sep, start);
    out.push_back(
        s.substr(start, i == std::string_view::npos ? std::string_view::npos : i - start));
    if (i == std::string_view::npos) break;
    start = i + 1;
  }
  return out;
}

// The query's pairs by the shared rule (core::SplitQuery); a pair whose name cannot be read
// names no parameter, one whose value cannot be read makes that parameter invalid.
std::vector<queryArg> parseQueryArgs(std::string_view raw) {
  std::vector<queryArg> out;
  for (auto& p : core::SplitQuery(raw)) {
    // A pair whose name cannot be read is dropped, so it cannot match any parameter.
    if (!p.Name) continue;
    out.push_back({std::move(*p.Name), std::move(p.Value)});
  }
  return out;
}

// A value as binding errors quote it: cut to 64 bytes (on a character boundary) and quoted, so
// that a problem document never carries much of what the caller sent.
std::string quoted(std::string_view s) {
  constexpr size_t kMax = 64;
  // Up to 64 bytes are quoted whole. A longer value backs off from byte 64 past UTF-8 continuation
  // bytes (10xxxxxx), so a multi-byte character is never split, and the ellipsis goes outside the
  // quotes.
  if (s.size() <= kMax) return core::Quote(s);
  size_t end = kMax;
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
  return core::Quote(s.substr(0, end)) + "…";
}

Result<int64_t> parseInt(std::string_view s) {
  std::string_view digits = s;
  // One leading "+" is accepted by hand because from_chars accepts only "-". "+42" gives 42, "-7"
  // gives -7, and "+-7", "++7", " 5" and "12a" are all invalid.
  bool plus = !digits.empty() && digits.front() == '+';
  if (plus) digits.remove_prefix(1);
  int64_t v = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  if (digits.empty() || (plus && digits.front() == '-') || digits.front() == '+' ||
      end != digits.data() + digits.size() || ec == std::errc::invalid_argument) {
    return Fail(core::Errorf("invalid integer {}", quoted(s)));
  }
  // Digits beyond the int64_t range, such as 99999999999999999999, get their own message.
  if (ec == std::errc::result_out_of_range) {
    return Fail(core::Errorf("integer {} out of range", quoted(s)));
  }
  return v;
}

// Text parameters must be valid UTF-8 after unescaping; integers need no such check because
// parseInt accepts only ASCII digits and a sign.
Result<void> checkText(std::string_view s) {
  if (!core::ValidUTF8(s)) return Fail(core::Error::New("invalid UTF-8"));
  return {};
}

// The parameters of one request: the path segments of the matched route and the query pairs.
class params {
 public:
  // patternSegs is kept by reference, so it must outlive this object. The request path is split
  // while still escaped, so only literal slashes separate segments.
  params(const http::Request& r, const std::vector<std::string>& patternSegs)
      : patternSegs_(patternSegs),
        pathSegs_(split(r.EscapedPath(), '/')),
        query_(parseQueryArgs(r.RawQuery())) {}

  // A required path parameter as text.
  Result<std::string> pathText(std::string_view name) const {
    // Every failure comes back as an InvalidParamFormatError naming the parameter.
    auto raw = pathRaw(name);
    if (!raw) return Fail(raw.error());
    if (auto st = checkText(*raw); !st) return Fail(InvalidParamFormatError(name, st.error()));
    return raw;
  }
  // A required path parameter as an integer.
  Result<int64_t> pathInt(std::string_view name) const {
    auto raw = pathRaw(name);
    if (!raw) return Fail(raw.error());
    auto v = parseInt(*raw);
    if (!v) return Fail(InvalidParamFormatError(name, v.error()));
    return v;
  }
  // An optional query parameter as text; nullopt when absent.
  Result<std::optional<std::string>> queryText(std::string_view name) const {
    auto raw = queryRaw(name);
    // Both an error and an absent parameter are passed on unchanged; only a present value is
    // checked.
    if (!raw || !raw->has_value()) return raw;
    if (auto st = checkText(**raw); !st) return Fail(InvalidParamFormatError(name, st.error()));
    return raw;
  }
  Result<std::optional<int64_t>> queryInt(std::string_view name) const {
    auto raw = queryRaw(name);
    if (!raw) return Fail(raw.error());
    // Absence is not an error: the caller gets an empty optional.
    if (!raw->has_value()) return std::optional<int64_t>{};
    auto v = parseInt(**raw);
    if (!v) return Fail(InvalidParamFormatError(name, v.error()));
    return std::optional<int64_t>(*v);
  }
  // A required query parameter as text.
  Result<std::string> queryRequired(std::string_view name) const {
    auto v = queryText(name);
    if (!v) return Fail(v.error());
    // Present but empty, as in "?q=", counts as given; only a missing q is refused here.
    if (!v->has_value()) return Fail(RequiredParamError(name));
    return std::move(**v);
  }

 private:
  Result<std::string> pathRaw(std::string_view name) const {
    // Example: the pattern "/api/toc/{product}/{version}" splits into five segments. "{product}"
    // at index 3 is 2 from the end, so for "/api/toc/core/2.1" it binds "core".
    std::string wanted = "{" + std::string(name) + "}";
    for (size_t i = 0; i < patternSegs_.size(); ++i) {
      if (patternSegs_[i] != wanted) continue;
      // Count from the end, so that a base URL in front of the path changes nothing.
      size_t back = patternSegs_.size() - i;
      if (pathSegs_.size() < back) break;
      std::string_view seg = pathSegs_[pathSegs_.size() - back];
      // An empty segment, as in "/api/toc//2.1", is refused instead of binding "".
      if (seg.empty()) {
        return Fail(InvalidParamFormatError(
            name, core::Errorf("parameter '{}' is empty, can't bind its value", name)));
      }
      auto v = core::PathUnescape(seg);
      if (!v) return Fail(InvalidParamFormatError(name, v.error()));
      return v;
    }
    // Reached when the pattern has no such placeholder or the request path is shorter than the
    // pattern.
    return Fail(InvalidParamFormatError(name, core::Error::New("no such path segment")));
  }
  Result<std::optional<std::string>> queryRaw(std::string_view name) const {
    const queryArg* found = nullptr;
    int n = 0;
    // Every pair with this exact name is counted, so "?limit=5&limit=5" fails as multiple values
    // even though both values agree.
    for (const auto& a : query_) {
      if (a.name != name) continue;
      ++n;
      found = &a;
    }
    if (n == 0) return std::optional<std::string>{};
    if (n > 1) {
      return Fail(InvalidParamFormatError(
          name, core::Errorf("multiple values for single value parameter '{}'", name)));
    }
    if (!found->value) return Fail(InvalidParamFormatError(name, found->value.error()));
    return std::optional<std::string>(*found->value);
  }

  const std::vector<std::string>& patternSegs_;
  std::vector<std::string_view> pathSegs_;
  std::vector<queryArg> query_;
};

// The operation call with its bound values, handed through the middleware in the request.
struct boundCall {
  http::Handler call;
};

using binder = std::function<Result<http::Handler>(ServerInterface&, const params&)>;

// Both are optional; an absent limit or offset stays an empty optional.
Result<PageParams> pageParams(const params& p) {
  PageParams pp;
  auto limit = p.queryInt("limit");
  if (!limit) return Fail(limit.error());
  pp.Limit = *limit;
  auto offset = p.queryInt("offset");
  if (!offset) return Fail(offset.error());
  pp.Offset = *offset;
  return pp;
}

// Declares var from expr and returns its error from the enclosing binder on failure, moving the
// error out.
#define TRY_BIND(var, expr) \
  auto var = (expr);        \
  if (!var) return Fail(std::move(var.error()))

const std::vector<std::pair<OperationRoute, binder>>& routeTable() {
  using W = http::ResponseWriter;
  using R = http::Request;
  // Built once, on first use. Each binder's handler keeps a reference to si, so the
  // ServerInterface must outlive the registered routes.
  static const std::vector<std::pair<OperationRoute, binder>> table = {
      {{"GET", "/api/search", "Search"},
       [](ServerInterface& si, const params& p) -> Result<http::Handler> {
         SearchParams sp;
         TRY_BIND(q, p.queryRequired("q"));
         sp.Q = std::move(*q);
         TRY_BIND(product, p.queryText("product"));
         sp.Product = std::move(*product);
         TRY_BIND(version, p.queryText("version"));
         sp.Version = std::move(*version);
         TRY_BIND(book, p.queryText("book"));
         sp.Book = std::move(*book);
         TRY_BIND(limit, p.queryInt("limit"));
         sp.Limit = *limit;
         TRY_BIND(offset, p.queryInt("offset"));
         sp.Offset = *offset;
         // The bound values are moved into the handler, so it no longer depends on params, which
         // lives only during binding.
         return [&si, sp = std::move(sp)](W& w, R& r) { si.Search(w, r, sp); };
       }},
      {{"GET", "/api/products", "ListProducts"},
       [](ServerInterface& si, const params&) -> Result<http::Handler> {
         return [&si](W& w, R& r) { si.ListProducts(w, r); };
       }},
      {{"GET", "/api/toc/{product}/{version}", "GetToc"},
       [](ServerInterface& si, const params& p) -> Result<http::Handler> {
         TRY_BIND(product, p.pathText("product"));
         TRY_BIND(version, p.pathText("version"));
         GetTocParams tp;
         TRY_BIND(book, p.queryText("book"));
         tp.Book = std::move(*book);
         return [&si, product = std::move(*product), version = std::move(*version),
                 tp = std::move(tp)](W& w, R& r) { si.GetToc(w, r, product, version, tp); };
       }},
      {{"GET", "/api/pages/{product}/{version}/{slug}", "GetPage"},
       [](ServerInterface& si, const params& p) -> Result<http::Handler> {
         TRY_BIND(product, p.pathText("product"));
         TRY_BIND(version, p.pathText("version"));
         TRY_BIND(slug, p.pathText("slug"));
         GetPageParams pp;
         TRY_BIND(format, p.queryText("format"));
         pp.Format = std::move(*format);
         return [&si, product = std::move(*product), version = std::move(*version),
                 slug = std::move(*slug),
                 pp = std::move(pp)](W& w, R& r) { si.GetPage(w, r, product, version, slug, pp); };
       }},
      {{"GET", "/api/diff/{product}/{from}/{to}/{slug}", "GetDiff"},
       [](ServerInterface& si, const params& p) -> Result<http::Handler> {
         TRY_BIND(product, p.pathText("product"));
         TRY_BIND(from, p.pathText("from"));
         TRY_BIND(to, p.pathText("to"));
         TRY_BIND(slug, p.pathText("slug"));
         return
             [&si, product = std::move(*product), from = std::move(*from), to = std::move(*to),
              slug = std::move(*slug)](W& w, R& r) { si.GetDiff(w, r, product, from, to, slug); };
       }},
      {{"GET", "/api/changes/{product}/{from}/{to}", "GetChanges"},
       [](ServerInterface& si, const params& p) -> Result<http::Handler> {
         TRY_BIND(product, p.pathText("product"));
         TRY_BIND(from, p.pathText("from"));
         TRY_BIND(to, p.pathText("to"));
         return [&si, product = std::move(*product), from = std::move(*from), to = std::move(*to)](
                    W& w, R& r) { si.GetChanges(w, r, product, from, to); };
       }},
      {{"GET", "/api/index", "GetIndexStatus"},
       [](ServerInterface& si, const params&) -> Result<http::Handler> {
         return [&si](W& w, R& r) { si.GetIndexStatus(w, r); };
       }},
      {{"POST", "/api/index/runs", "StartIndexRun"},
       [](ServerInterface& si, const params&) -> Result<http::Handler> {
         return [&si](W& w, R& r) { si.StartIndexRun(w, r); };
       }},
      {{"GET", "/api/guest-codes", "ListGuestCodes"},
       [](ServerInterface& si, const params&) -> Result<http::Handler> {
         return [&si](W& w, R& r) { si.ListGuestCodes(w, r); };
       }},
      {{"POST", "/api/guest-codes", "CreateGuestCode"},
       [](ServerInterface& si, const params&) -> Result<http::Handler> {
         return [&si](W& w, R& r) { si.CreateGuestCode(w, r); };
       }},
      {{"DELETE", "/api/guest-codes/{codeId}", "RevokeGuestCode"},
       [](ServerInterface& si, const params& p) -> Result<http::Handler> {
         TRY_BIND(id, p.pathInt("codeId"));
         return [&si, id = *id](W& w, R& r) { si.RevokeGuestCode(w, r, id); };
       }},
      {{"GET", "/api/tokens", "ListTokens"},
       [](ServerInterface& si, const params&) -> Result<http::Handler> {
         return [&si](W& w, R& r) { si.ListTokens(w, r); };
       }},
      {{"POST", "/api/tokens", "CreateToken"},
       [](ServerInterface& si, const params&) -> Result<http::Handler> {
         return [&si](W& w, R& r) { si.CreateToken(w, r); };
       }},
      {{"DELETE", "/api/tokens/{tokenId}", "RevokeToken"},
       [](ServerInterface& si, const params& p) -> Result<http::Handler> {
         TRY_BIND(id, p.pathInt("tokenId"));
         return [&si, id = *id](W& w, R& r) { si.RevokeToken(w, r, id); };
       }},
      {{"GET", "/api/users", "ListUsers"},
       [](ServerInterface& si, const params&) -> Result<http::Handler> {
         return [&si](W& w, R& r) { si.ListUsers(w, r); };
       }},
      {{"DELETE", "/api/users/{userId}/sessions", "EndUserSessions"},
       [](ServerInterface& si, const params& p) -> Result<http::Handler> {
         TRY_BIND(id, p.pathText("userId"));
         return [&si, id = std::move(*id)](W& w, R& r) { si.EndUserSessions(w, r, id); };
       }},
      {{"DELETE", "/api/users/{userId}/tokens", "RevokeUserTokens"},
       [](ServerInterface& si, const params& p) -> Result<http::Handler> {
         TRY_BIND(id, p.pathText("userId"));
         return [&si, id = std::move(*id)](W& w, R& r) { si.RevokeUserTokens(w, r, id); };
       }},
      {{"GET", "/api/audit", "ListAudit"},
       [](ServerInterface& si, const params& p) -> Result<http::Handler> {
         ListAuditParams ap;
         TRY_BIND(action, p.queryText("action"));
         ap.Action = std::move(*action);
         TRY_BIND(person, p.queryText("person"));
         ap.Person = std::move(*person);
         TRY_BIND(before, p.queryInt("before"));
         ap.Before = *before;
         TRY_BIND(limit, p.queryInt("limit"));
         ap.Limit = *limit;
         return [&si, ap = std::move(ap)](W& w, R& r) { si.ListAudit(w, r, ap); };
       }},
      {{"GET", "/api/index/runs/{runId}/problems", "ListIndexRunProblems"},
       [](ServerInterface& si, const params& p) -> Result<http::Handler> {
         TRY_BIND(id, p.pathInt("runId"));
         TRY_BIND(pp, pageParams(p));
         return [&si, id = *id, pp = *pp](W& w, R& r) { si.ListIndexRunProblems(w, r, id, pp); };
       }},
      {{"GET", "/api/index/broken-links", "ListBrokenLinks"},
       [](ServerInterface& si, const params& p) -> Result<http::Handler> {
         TRY_BIND(pp, pageParams(p));
         return [&si, pp = *pp](W& w, R& r) { si.ListBrokenLinks(w, r, pp); };
       }},
      {{"GET", "/api/synonyms", "ListSynonymGroups"},
       [](ServerInterface& si, const params&) -> Result<http::Handler> {
         return [&si](W& w, R& r) { si.ListSynonymGroups(w, r); };
       }},
      {{"POST", "/api/synonyms", "CreateSynonymGroup"},
       [](ServerInterface& si, const params&) -> Result<http::Handler> {
         return [&si](W& w, R& r) { si.CreateSynonymGroup(w, r); };
       }},
      {{"PUT", "/api/synonyms/{groupId}", "UpdateSynonymGroup"},
       [](ServerInterface& si, const params& p) -> Result<http::Handler> {
         TRY_BIND(id, p.pathInt("groupId"));
         return [&si, id = *id](W& w, R& r) { si.UpdateSynonymGroup(w, r, id); };
       }},
      {{"DELETE", "/api/synonyms/{groupId}", "DeleteSynonymGroup"},
       [](ServerInterface& si, const params& p) -> Result<http::Handler> {
         TRY_BIND(id, p.pathInt("groupId"));
         return [&si, id = *id](W& w, R& r) { si.DeleteSynonymGroup(w, r, id); };
       }},
      {{"GET", "/api/search-analytics", "GetSearchAnalytics"},
       [](ServerInterface& si, const params& p) -> Result<http::Handler> {
         GetSearchAnalyticsParams ap;
         TRY_BIND(from, p.queryText("from"));
         ap.From = std::move(*from);
         TRY_BIND(to, p.queryText("to"));
         ap.To = std::move(*to);
         TRY_BIND(limit, p.queryInt("limit"));
         ap.Limit = *limit;
         return [&si, ap = std::move(ap)](W& w, R& r) { si.GetSearchAnalytics(w, r, ap); };
       }},
  };
  return table;
}

#undef TRY_BIND

}  // namespace

const std::vector<OperationRoute>& OperationRoutes() {
  static const std::vector<OperationRoute> routes = [] {
    std::vector<OperationRoute> out;
    // Same routes in the same order as the table, without the binders.
    for (const auto& [route, _] : routeTable()) out.push_back(route);
    return out;
  }();
  return routes;
}

core::Error RequiredParamError(std::string_view name) {
  return core::Errorf("Query argument {} is required, but not found", name);
}

core::Error InvalidParamFormatError(std::string_view name, const core::Error& err) {
  // Example: for "limit" with the cause "invalid integer ..." the message becomes "Invalid format
  // for parameter limit: invalid integer ...", and err is passed on with it.
  return core::Wrapped(fmt::format("Invalid format for parameter {}: {}", name, err.Message()),
                       err);
}

void HandlerWithOptions(ServerInterface& si, std::string_view base_url, http::Mux& mux,
                        std::vector<MiddlewareFunc> middlewares, ErrorHandlerFunc error_handler) {
  for (const auto& [route, bind] : routeTable()) {
    // The route is registered under base_url, and the same prefixed path gives the pattern
    // segments used for binding.
    std::string path = std::string(base_url) + std::string(route.Path);
    // The innermost handler calls the operation bound before the middleware ran.
    http::Handler h = [](http::ResponseWriter& w, http::Request& r) {
      // If no boundCall reached the request, nothing is called and nothing is written.
      if (auto* b = r.Get<boundCall>()) b->call(w, r);
    };
    // Wrapping from the last middleware to the first leaves middlewares[0] outermost, so it runs
    // first.
    for (auto it = middlewares.rbegin(); it != middlewares.rend(); ++it) h = (*it)(std::move(h));
    std::vector<std::string> segs;
    // The segments are owned by the handler below, which keeps the reference held by params valid
    // for each request.
    for (auto s : split(path, '/')) segs.emplace_back(s);
    mux.Handle(std::string(route.Method) + " " + path,
               [&si, bind, segs = std::move(segs), h = std::move(h), error_handler](
                   http::ResponseWriter& w, http::Request& r) {
                 // No answer of the API is to be sniffed into something it does not say it is.
                 w.Header().Set("X-Content-Type-Options", "nosniff");
                 // The header above is set before binding, so binding error answers carry it too.
                 params p(r, segs);
                 // Binding runs before any middleware, so a malformed parameter is answered by
                 // error_handler without reaching them.
                 auto call = bind(si, p);
                 if (!call) {
                   error_handler(w, r, call.error());
                   return;
                 }
                 r.Set(std::make_shared<boundCall>(boundCall{std::move(*call)}));
                 h(w, r);
               });
  }
}

void badRequestHandler(http::ResponseWriter& w, http::Request&, const core::Error& err) {
  // The binding error's message becomes the detail; values it quotes are cut to 64 bytes by
  // quoted.
  writeProblem(w, 400, "Bad request", err.Message(), "bad-request");
}

}  // namespace tessary::api
