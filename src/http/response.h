// ResponseWriter, handlers, and the plain answers every handler uses.
//
//   void HandleHealth(http::ResponseWriter& w, http::Request& r) {
//     w.Header().Set("Content-Type", "application/json");
//     w.Write(body);                                  // status 200 implied
//   }
//   http::Error(w, "bad form", 400);                  // "bad form\n", text/plain, nosniff
//   http::Redirect(w, r, "/login?next=%2F", 303);
//
// Cookies are in http/cookie.h, content types in http/content_type.h, and file answers with
// ranges and conditional requests in http/serve_content.h.
//
// The first status wins: WriteHeader after WriteHeader or Write is ignored; Write without a
// status means 200. Headers changed after the status is set have no effect on the answer. The
// server buffers the body and sends it when the handler returns (a Content-Length is added when
// the handler set none); for HEAD the body is dropped but its length kept.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

#include "http/header.h"
#include "http/request.h"

namespace tessary::http {

class ResponseWriter {
 public:
  virtual ~ResponseWriter() = default;

  // The header fields to send; changes after the status was set are ignored.
  virtual HeaderMap& Header() = 0;
  // Sets the status code; only the first call (or the implied 200 of a Write) counts.
  virtual void WriteHeader(int code) = 0;
  // Appends to the body; sets status 200 first when none was set.
  virtual void Write(std::string_view data) = 0;
  // As Write, for bytes that stay valid as long as the server runs (the embedded files): a
  // writer may send them from where they are instead of copying them.
  virtual void WriteStatic(std::string_view data) { Write(data); }
  // The status set so far, 0 when none yet.
  virtual int Status() const = 0;
  // True once the status was set (by WriteHeader or Write).
  virtual bool Written() const = 0;
  // Bytes of body written so far.
  virtual uint64_t BytesWritten() const = 0;
};

// A handler answers one request. It may block (the server runs it on a worker pool).
using Handler = std::function<void(ResponseWriter&, Request&)>;
// Middleware wraps a handler in another.
using Middleware = std::function<Handler(Handler)>;

// Applies middleware so that the first one listed runs first: Chain(h, {a, b}) == a(b(h)).
Handler Chain(Handler h, std::initializer_list<Middleware> middleware);

// "Not Found" for 404 and so on; "" for an unknown code.
std::string_view StatusText(int code);

// ---- Plain-text errors and redirects ----------------------------------------------------------

// A plain-text answer: status `code`, Content-Type "text/plain; charset=utf-8",
// X-Content-Type-Options "nosniff", body `text` + "\n". Removes a Content-Length set before.
void Error(ResponseWriter& w, std::string_view text, int code);
// Error(w, "404 page not found", 404).
void NotFound(ResponseWriter& w, Request& r);
// A redirect: Location is `location` as given (relative targets are sent unchanged), status
// `code` (301, 302, 303, 307, 308). For GET and HEAD without a Content-Type set, a short HTML
// body links to the target: <a href="location">Status Text</a>.
void Redirect(ResponseWriter& w, const Request& r, std::string_view location, int code);
// A handler that always redirects to `location` with `code`.
Handler RedirectHandler(std::string location, int code);
// A handler that answers Error(w, "404 page not found", 404).
Handler NotFoundHandler();

}  // namespace tessary::http
