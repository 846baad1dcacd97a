// Request: one HTTP request as a handler sees it.
//
// The server builds it from the wire (method, target, headers, body, remote address) and the
// router adds the matched pattern and the path values. Middleware attaches what it learns (the
// signed-in user, the API principal) through typed slots:
//
//   r.Set(std::make_shared<SessionInfo>(...));      // in the session middleware
//   if (auto* s = r.Get<SessionInfo>()) { ... }     // in a handler; nullptr when absent
//
// Query values are parsed lazily from the raw query; forms with ParseForm (body fields before
// query fields; a name in both has the body's values first). A Request belongs to the one thread
// handling it; it is not safe for concurrent use.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "core/url.h"
#include "http/header.h"

namespace tessary::http {

using core::Values;

// Largest form body ParseForm reads: 10 MiB.
inline constexpr size_t kMaxFormBytes = 10 << 20;

class Request {
 public:
  // A GET request for "/".
  Request();
  // A request for `target` ("/path?query" or an absolute URL). The path is percent-decoded into
  // Path(); a target whose path has a bad escape keeps the raw text as its path (the server
  // refuses such requests with 400 before a handler sees them; see ParseTarget).
  Request(std::string method, std::string_view target, HeaderMap headers = {},
          std::string body = {});

  // Splits and checks a request target; fails on a bad escape or a target that is neither an
  // absolute path nor an absolute URL.
  static Result<Request> ParseTarget(std::string method, std::string_view target);

  // ---- What arrived ----------------------------------------------------------------------------
  const std::string& Method() const { return method_; }
  // The request target as sent: "/search?q=a+b".
  const std::string& Target() const { return target_; }
  // The percent-decoded path: "/read/p/v/My Page.md".
  const std::string& Path() const { return path_; }
  // The path as sent, still escaped: "/read/p/v/My%20Page.md". The router matches on this.
  const std::string& EscapedPath() const { return escaped_path_; }
  // The query as sent, without "?".
  const std::string& RawQuery() const { return raw_query_; }
  const HeaderMap& Headers() const { return headers_; }
  HeaderMap& MutableHeaders() { return headers_; }
  // The first value of header `name`, or "".
  std::string Header(std::string_view name) const { return headers_.Get(name); }
  // The Host header (or the authority of an absolute target), port included when sent.
  std::string Host() const;
  const std::string& Body() const { return body_; }
  // The peer as "ip:port" ("[::1]:51234" for IPv6); "" for a request not from a socket.
  const std::string& RemoteAddr() const { return remote_addr_; }
  // True when the connection was TLS (never, for now: the server speaks plain HTTP).
  bool TLS() const { return tls_; }
  // Protocol version as major*10+minor: 11 for HTTP/1.1, 10 for HTTP/1.0.
  int ProtoVersion() const { return version_; }

  // Derived from the server's base context; cancelled when the client closes its connection
  // while the handler runs, and once the handler returned. Handlers pass it to blocking calls.
  const core::Context& Context() const { return ctx_; }

  // ---- Router results --------------------------------------------------------------------------
  // The value of wildcard `name` of the matched pattern, percent-decoded ("" when absent).
  std::string PathValue(std::string_view name) const;
  void SetPathValue(std::string name, std::string value);
  // The pattern that matched, as registered ("GET /read/{product}/{version}/{slug...}"), or ""
  // when none did (404, 405). Set by the Mux before middleware inside it and the handler run;
  // visible to middleware around the Mux after ServeHTTP returned.
  const std::string& Pattern() const { return pattern_; }
  void SetPattern(std::string pattern) { pattern_ = std::move(pattern); }

  // ---- Query, form, cookies --------------------------------------------------------------------
  // The query values (malformed pairs dropped), parsed on first use.
  const Values& Query() const;

  // Parses the form once: for POST, PUT and PATCH with Content-Type
  // application/x-www-form-urlencoded or multipart/form-data the body fields (of a multipart
  // body its text fields; file parts are skipped), then (for every method) the query fields.
  // Errors: a body over kMaxFormBytes (`http: POST too large`), a malformed body or query
  // (`invalid URL escape "%zz"`, `multipart: ...`, `mime: no boundary`), an empty media type
  // (`mime: no media type`). Any other Content-Type (none, JSON) leaves the body unread and is
  // not an error. Well-formed URL-encoded pairs are kept even when an error is returned; a
  // multipart body that fails to decode contributes nothing. Later calls return the first call's
  // result.
  Result<void> ParseForm();
  // Body fields then query fields (after ParseForm).
  const Values& Form() const { return form_; }
  // Body fields only (after ParseForm).
  const Values& PostForm() const { return post_form_; }
  // The first value of `name` in Form(), calling ParseForm first and ignoring its error.
  std::string FormValue(std::string_view name);
  // The first value of `name` in PostForm(), calling ParseForm first and ignoring its error.
  std::string PostFormValue(std::string_view name);

  // The value of the first cookie named `name` in the Cookie headers, or nullopt.
  std::optional<std::string> Cookie(std::string_view name) const;
  // Every cookie sent, in order.
  std::vector<std::pair<std::string, std::string>> Cookies() const;

  // ---- Request-scoped values keyed by type -----------------------------------------------------
  template <class T>
  void Set(std::shared_ptr<T> value) {
    slots_[std::type_index(typeid(T))] = std::move(value);
  }
  // The value set for T, or nullptr.
  template <class T>
  T* Get() const {
    auto it = slots_.find(std::type_index(typeid(T)));
    return it == slots_.end() ? nullptr : static_cast<T*>(it->second.get());
  }

  // ---- Set by the server (and by tests) --------------------------------------------------------
  void SetMethod(std::string method) { method_ = std::move(method); }
  void SetBody(std::string body) { body_ = std::move(body); }
  void SetRemoteAddr(std::string addr) { remote_addr_ = std::move(addr); }
  void SetTLS(bool tls) { tls_ = tls; }
  void SetProtoVersion(int v) { version_ = v; }
  void SetContext(core::Context ctx) { ctx_ = std::move(ctx); }
  // Replaces the path (decoded and escaped form), as a prefix-stripping handler does.
  void SetPath(std::string path, std::string escaped_path) {
    path_ = std::move(path);
    escaped_path_ = std::move(escaped_path);
  }

 private:
  std::string method_ = "GET";
  std::string target_ = "/";
  std::string path_ = "/";
  std::string escaped_path_ = "/";
  std::string raw_query_;
  std::string host_;  // authority of an absolute-form target
  HeaderMap headers_;
  std::string body_;
  std::string remote_addr_;
  bool tls_ = false;
  int version_ = 11;
  core::Context ctx_ = core::Context::Background();

  std::vector<std::pair<std::string, std::string>> path_values_;
  std::string pattern_;

  mutable bool query_parsed_ = false;
  mutable Values query_;
  bool form_parsed_ = false;
  std::optional<core::Error> form_err_;
  Values form_;
  Values post_form_;

  std::unordered_map<std::type_index, std::shared_ptr<void>> slots_;
};

}  // namespace tessary::http
