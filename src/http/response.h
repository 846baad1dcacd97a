// ResponseWriter, handlers, and the response helpers every handler uses.
//
//   void HandleHealth(http::ResponseWriter& w, http::Request& r) {
//     w.Header().Set("Content-Type", "application/json");
//     w.Write(body);                                  // status 200 implied
//   }
//   http::Error(w, "bad form", 400);                  // "bad form\n", text/plain, nosniff
//   http::Redirect(w, r, "/login?next=%2F", 303);
//   http::SetCookie(w, {.name = "tessary_session", .value = id, .path = "/", .http_only = true});
//   http::ServeContent(w, r, "logo.png", modtime, bytes);  // type, Range, 304, HEAD
//
// The first status wins: WriteHeader after WriteHeader or Write is ignored; Write without a
// status means 200. Headers changed after the status is set have no effect on the answer. The
// server buffers the body and sends it when the handler returns (a Content-Length is added when
// the handler set none); for HEAD the body is dropped but its length kept.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/timefmt.h"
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
// body links to the target, as Go does.
void Redirect(ResponseWriter& w, const Request& r, std::string_view location, int code);
// A handler that always redirects to `location` with `code`.
Handler RedirectHandler(std::string location, int code);
// A handler that answers Error(w, "404 page not found", 404).
Handler NotFoundHandler();

// ---- Cookies ----------------------------------------------------------------------------------

enum class SameSite { kDefault, kLax, kStrict, kNone };

struct Cookie {
  std::string name;
  std::string value;
  std::string path;                   // "" leaves Path out
  std::string domain;                 // "" leaves Domain out
  std::optional<core::Time> expires;  // Expires as an HTTP date in GMT when set
  int max_age = 0;                    // 0: no Max-Age; below 0: "Max-Age=0" (delete); else seconds
  bool http_only = false;
  bool secure = false;
  SameSite same_site = SameSite::kDefault;  // kDefault leaves SameSite out

  // The Set-Cookie value: "name=value; Path=/; Domain=d; Expires=Sun, 06 Nov 1994 08:49:37 GMT;
  // Max-Age=3600; HttpOnly; Secure; SameSite=Lax" (parts left out when unset). A value with a
  // space or comma is double-quoted; bytes not allowed in a cookie value are dropped. "" when the
  // name is not a valid token.
  std::string String() const;
};

// Adds a Set-Cookie header for `c` (nothing when the cookie's name is invalid).
void SetCookie(ResponseWriter& w, const Cookie& c);

// ---- Content serving --------------------------------------------------------------------------

// The Content-Type for a file name's extension (case-insensitive): ".css" gives
// "text/css; charset=utf-8", ".ttf" "font/ttf"; "" when unknown.
std::string TypeByExtension(std::string_view name);
// Sniffs the Content-Type from up to the first 512 bytes (the WHATWG algorithm as Go implements
// it): "text/html; charset=utf-8", "image/png", "text/plain; charset=utf-8",
// "application/octet-stream", ...
std::string DetectContentType(std::string_view data);

// Bytes of known size readable at any offset (a file, a memory block).
class ContentSource {
 public:
  virtual ~ContentSource() = default;
  virtual uint64_t Size() const = 0;
  // Appends up to `n` bytes at `offset` to `out`; fewer only at the end. Errors are I/O errors.
  virtual Result<void> ReadAt(uint64_t offset, size_t n, std::string& out) const = 0;
};

// A ContentSource over an open file descriptor (not owned; it must stay open while serving).
class FileContent : public ContentSource {
 public:
  // Fails when fstat fails or the descriptor is not a regular file.
  static Result<FileContent> FromFd(int fd);
  uint64_t Size() const override { return size_; }
  Result<void> ReadAt(uint64_t offset, size_t n, std::string& out) const override;
  // The file's modification time.
  core::Time ModTime() const { return mtime_; }

 private:
  FileContent(int fd, uint64_t size, core::Time mtime) : fd_(fd), size_(size), mtime_(mtime) {}
  int fd_;
  uint64_t size_;
  core::Time mtime_;
};

// Answers `r` with `content` as Go's http.ServeContent does:
// - Content-Type: kept when the handler set one; else by `name`'s extension; else sniffed.
// - Accept-Ranges: bytes; one Range gives 206 with Content-Range, several give 206 with
//   multipart/byteranges; an unsatisfiable Range 416 with "Content-Range: bytes */size"; a
//   Range is ignored when If-Range does not match.
// - If-Match / If-None-Match against an ETag the handler set; If-Unmodified-Since (412) and
//   If-Modified-Since (304) against `modtime` at whole-second precision.
// - Last-Modified when `modtime` is set (and not the zero time).
// - HEAD: the headers (Content-Length included) without the body.
void ServeContent(ResponseWriter& w, const Request& r, std::string_view name,
                  std::optional<core::Time> modtime, std::string_view content);
void ServeContent(ResponseWriter& w, const Request& r, std::string_view name,
                  std::optional<core::Time> modtime, const ContentSource& content);

}  // namespace tessary::http
