// The operation routes of the REST API and the binding of their parameters.
//
//   HandlerWithOptions(server, "", &mux, {BearerAuthMiddleware(obs, tokens)}, badRequest);
//
// For every operation request, in this order: the path parameters, then the query parameters,
// are bound in the operation's parameter order (the first failure goes to the error handler and
// ends the request, before any authentication); then the middleware runs; then the operation is
// called with the bound values.
//
// Path parameters ("simple" style) are the matched segment, percent-decoded once: a slug sent as
// "a%2Fb" arrives as "a/b". Query parameters ("form" style) may appear at most once each. Text
// parameters must be valid UTF-8; integers are decimal and fit in 64 bits. A missing required
// query parameter is RequiredParamError, every other binding failure InvalidParamFormatError.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "http/mux.h"
#include "http/request.h"
#include "http/response.h"

namespace tessary::api {

struct SearchParams {
  std::string Q;
  std::optional<std::string> Product;
  std::optional<std::string> Version;
  std::optional<std::string> Book;
  std::optional<int64_t> Limit;
  std::optional<int64_t> Offset;
};

struct GetPageParams {
  std::optional<std::string> Format;
};

struct GetTocParams {
  std::optional<std::string> Book;
};
// A page of a list.
struct PageParams {
  std::optional<int64_t> Limit;
  std::optional<int64_t> Offset;
};
struct GetSearchAnalyticsParams {
  std::optional<std::string> From;
  std::optional<std::string> To;
  std::optional<int64_t> Limit;
};

struct ListAuditParams {
  std::optional<std::string> Action;
  std::optional<std::string> Person;
  std::optional<int64_t> Before;
  std::optional<int64_t> Limit;
};

// The operations. Each answers on `w`; none returns an error.
class ServerInterface {
 public:
  virtual ~ServerInterface() = default;
  virtual void CreateGuestCode(http::ResponseWriter& w, http::Request& r) = 0;
  virtual void CreateToken(http::ResponseWriter& w, http::Request& r) = 0;
  virtual void GetIndexStatus(http::ResponseWriter& w, http::Request& r) = 0;
  virtual void GetPage(http::ResponseWriter& w, http::Request& r, const std::string& product,
                       const std::string& version, const std::string& slug,
                       const GetPageParams& params) = 0;
  virtual void GetToc(http::ResponseWriter& w, http::Request& r, const std::string& product,
                      const std::string& version, const GetTocParams& params) = 0;
  virtual void ListGuestCodes(http::ResponseWriter& w, http::Request& r) = 0;
  virtual void ListProducts(http::ResponseWriter& w, http::Request& r) = 0;
  virtual void ListTokens(http::ResponseWriter& w, http::Request& r) = 0;
  virtual void RevokeGuestCode(http::ResponseWriter& w, http::Request& r, int64_t codeId) = 0;
  virtual void RevokeToken(http::ResponseWriter& w, http::Request& r, int64_t tokenId) = 0;
  virtual void Search(http::ResponseWriter& w, http::Request& r, const SearchParams& params) = 0;
  virtual void StartIndexRun(http::ResponseWriter& w, http::Request& r) = 0;
  virtual void ListUsers(http::ResponseWriter& w, http::Request& r) = 0;
  virtual void EndUserSessions(http::ResponseWriter& w, http::Request& r,
                               const std::string& userId) = 0;
  virtual void RevokeUserTokens(http::ResponseWriter& w, http::Request& r,
                                const std::string& userId) = 0;
  virtual void GetDiff(http::ResponseWriter& w, http::Request& r, const std::string& product,
                       const std::string& from, const std::string& to, const std::string& slug) = 0;
  virtual void GetChanges(http::ResponseWriter& w, http::Request& r, const std::string& product,
                          const std::string& from, const std::string& to) = 0;
  virtual void ListAudit(http::ResponseWriter& w, http::Request& r,
                         const ListAuditParams& params) = 0;
  virtual void ListIndexRunProblems(http::ResponseWriter& w, http::Request& r, int64_t runId,
                                    const PageParams& params) = 0;
  virtual void ListBrokenLinks(http::ResponseWriter& w, http::Request& r,
                               const PageParams& params) = 0;
  virtual void ListSynonymGroups(http::ResponseWriter& w, http::Request& r) = 0;
  virtual void CreateSynonymGroup(http::ResponseWriter& w, http::Request& r) = 0;
  virtual void UpdateSynonymGroup(http::ResponseWriter& w, http::Request& r, int64_t groupId) = 0;
  virtual void DeleteSynonymGroup(http::ResponseWriter& w, http::Request& r, int64_t groupId) = 0;
  virtual void GetSearchAnalytics(http::ResponseWriter& w, http::Request& r,
                                  const GetSearchAnalyticsParams& params) = 0;
};

using MiddlewareFunc = http::Middleware;
// Answers a request whose parameters could not be bound.
using ErrorHandlerFunc =
    std::function<void(http::ResponseWriter&, http::Request&, const core::Error&)>;

// One operation route: "GET", "/api/search", "Search".
struct OperationRoute {
  std::string_view Method;
  std::string_view Path;
  std::string_view OperationID;
};

// The operation routes, in the order they are registered.
const std::vector<OperationRoute>& OperationRoutes();

// "Query argument <name> is required, but not found".
core::Error RequiredParamError(std::string_view name);
// "Invalid format for parameter <name>: <err>", keeping the sentinels of `err`. A value the
// binding error quotes is cut to its first 64 bytes ("…" marks the cut).
core::Error InvalidParamFormatError(std::string_view name, const core::Error& err);

// Registers the operation routes on `mux` ("METHOD " + base_url + path), each binding its
// parameters, then running `middlewares` (the first listed outermost) around the call of `si`.
// `si` must outlive the mux. `error_handler` answers binding failures.
void HandlerWithOptions(ServerInterface& si, std::string_view base_url, http::Mux& mux,
                        std::vector<MiddlewareFunc> middlewares, ErrorHandlerFunc error_handler);

// The error handler of the API: 400 "Bad request", detail = the error's text, code "bad-request".
void badRequestHandler(http::ResponseWriter& w, http::Request& r, const core::Error& err);

}  // namespace tessary::api
