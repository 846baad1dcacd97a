// Mux: the request router: method and path patterns, the most specific one wins.
//
//   http::Mux mux;
//   mux.Handle("GET /healthz", health);
//   mux.Handle("GET /static/", http::FileServer(StaticFS()));       // a whole subtree
//   mux.Handle("GET /read/{product}/{version}/{slug...}", read);   // r.PathValue("slug")
//   mux.Handle("GET /{$}", home);                                  // "/" only
//   mux.Handle("POST /admin/guests/{id}/revoke", revoke);
//   mux.ServeHTTP(w, r);                                           // in-process, for tests too
//
// Patterns are "[METHOD ]PATH". A GET pattern also answers HEAD. In the path, "{name}" matches
// one segment, "{name...}" (last only) the rest of the path, "{$}" (last only, after a "/") the
// path ending right there, and a trailing "/" the whole subtree below. The most specific
// pattern wins: one that matches a subset of another's requests (a literal segment beats a
// wildcard, a method beats no method). Two patterns that match some request alike with neither
// more specific conflict, and the second is refused at registration.
//
// Serving a request:
// 1. The escaped path is cleaned; a path with "//", "/./", "/../" (or no leading "/") is
//    redirected with 301 to the clean path (query kept).
// 2. A path without trailing slash that a subtree pattern would match exactly with the slash
//    ("/static" for "GET /static/") is redirected with 301 to the slash form.
// 3. The most specific matching pattern's handler runs with Pattern() and the path values set;
//    values are percent-decoded ("%2F" inside one segment becomes "/" in that one value).
// 4. No pattern matches the path for any method: 404 "404 page not found". Patterns match the
//    path only for other methods: 405 "Method Not Allowed" with Allow listing those methods,
//    sorted, HEAD added where GET is.
//
// Register every pattern before serving; ServeHTTP is safe to call from many threads.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "http/request.h"
#include "http/response.h"

namespace tessary::http {

class Mux {
 public:
  Mux();
  ~Mux();
  Mux(const Mux&) = delete;
  Mux& operator=(const Mux&) = delete;

  // Registers `handler` for `pattern`. Errors: a malformed pattern (`parsing "GET x": ...`), or
  // one that conflicts with a registered pattern (`pattern "/a/{x}" (registered at ...)
  // conflicts with pattern "/a/{y}": ...`).
  Result<void> Register(std::string_view pattern, Handler handler);
  // Register, for route tables: a malformed or conflicting pattern is a programming error, so
  // the process prints the error to standard error and aborts.
  void Handle(std::string_view pattern, Handler handler);

  // Routes one request (see the steps above). Sets r.Pattern() and r's path values.
  void ServeHTTP(ResponseWriter& w, Request& r) const;
  // A Handler that calls ServeHTTP on this Mux (which must outlive it).
  Handler AsHandler() const;
  // The registered patterns as given, in the order of registration (for tests over a route
  // table).
  std::vector<std::string> Patterns() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Serves `h` with `prefix` removed from the path (decoded and escaped form):
// "/api/docs/index.html" under prefix "/api/docs" reaches `h` as
// "/index.html". A path without the prefix answers 404 "404 page not found".
Handler StripPrefix(std::string prefix, Handler h);

// Cleans a URL path: "" -> "/", a leading "/" added, "//", "/./", "/../"
// resolved (never above the root), a trailing slash kept.
std::string CleanPath(std::string_view p);

}  // namespace tessary::http
