// Answers with a file or a block of bytes: Content-Type, ranges, conditional requests, HEAD.
//
//   http::ServeContent(w, r, "logo.png", modtime, bytes);  // type, Range, 304, HEAD
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/timefmt.h"
#include "http/request.h"
#include "http/response.h"

namespace tessary::http {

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

// Answers `r` with `content`:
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
// ServeContent for bytes that stay valid as long as the server runs (the embedded files): the
// answer is sent from them without a copy (ResponseWriter::WriteStatic).
void ServeStaticContent(ResponseWriter& w, const Request& r, std::string_view name,
                        std::optional<core::Time> modtime, std::string_view content);

}  // namespace tessary::http
