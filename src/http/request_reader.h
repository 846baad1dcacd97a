// RequestReader: reads one HTTP/1.x request from bytes as they arrive, without a socket. The
// server feeds it what it reads from a connection; the fuzzer feeds it arbitrary bytes.
//
//   RequestReader rd(limits);
//   size_t used = rd.Put(bytes);           // keep the unused bytes and add more next time
//   if (rd.state() == RequestReader::State::kFailed) answer(rd.error());   // then close
//   if (rd.state() == RequestReader::State::kBody) { ... Put(more) ... }
//   if (rd.state() == RequestReader::State::kDone) handle(rd.TakeRequest());
//
// Framing follows RFC 9112 strictly, since a lenient reader behind a proxy is a request
// smuggling gadget: a Transfer-Encoding other than exactly one final "chunked" is refused (501
// for an unknown coding, 400 otherwise, and always 400 on HTTP/1.0), as are Transfer-Encoding
// together with Content-Length, a bad or conflicting Content-Length, a malformed chunk, an
// HTTP/1.1 request without exactly one Host field, and more than one Host field in any request.
// A header over max_header_bytes, or a field whose name or value reaches max_field_bytes, is
// 431; a body (declared or chunked) over max_body_bytes is 413. Every failure means the
// connection must be closed after the answer. Nothing here throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "http/request.h"

namespace tessary::http {

struct ReadLimits {
  size_t max_header_bytes = size_t{1} << 20;
  // A field whose name or value is this long or longer is refused with 431.
  size_t max_field_bytes = 65534;
  size_t max_body_bytes = size_t{10} << 20;
};

// Why a request cannot be served. status 0: close without an answer (the peer closed early).
struct ReadError {
  int status = 0;    // 400, 413, 431, 501, 505
  std::string text;  // "400 Bad Request: missing required Host header"
};

class RequestReader {
 public:
  enum class State {
    kHeader,  // reading the request line and header fields
    kBody,    // header complete, body bytes still to come
    kDone,    // a complete request; TakeRequest
    kFailed,  // see error()
  };

  explicit RequestReader(const ReadLimits& limits);
  ~RequestReader();
  RequestReader(const RequestReader&) = delete;
  RequestReader& operator=(const RequestReader&) = delete;

  // Parses what it can of `in` and returns the number of bytes used. While the header is
  // incomplete nothing is used: call again with the same bytes followed by more. Stops after the
  // header (so the caller can answer "100 Continue" or check its budget) and after the request
  // (the rest belongs to the next one).
  size_t Put(std::string_view in);
  // The peer will send nothing more.
  void PutEof();

  State state() const { return state_; }
  const ReadError& error() const { return error_; }

  // After the header (state kBody or kDone) and after a failure once the request line was read
  // (for a 413 answer): the request without its body. nullptr before.
  const Request* Head() const;
  bool KeepAlive() const { return keep_alive_; }
  // An HTTP/1.1 request with "Expect: 100-continue" whose body has not arrived yet.
  bool ExpectsContinue() const;
  // The declared Content-Length, when the body is not chunked.
  std::optional<uint64_t> ContentLength() const { return content_length_; }
  // The body read so far; the caller may reserve its capacity before a Put.
  std::string& Body() { return body_; }
  // The complete request (state kDone), body included.
  Request TakeRequest();

 private:
  class Parser;
  friend class Parser;
  void Fail(int status, std::string text);

  ReadLimits limits_;
  std::unique_ptr<Parser> parser_;
  State state_ = State::kHeader;
  size_t header_bytes_ = 0;  // header bytes used by earlier calls
  ReadError error_;
  std::optional<Request> req_;
  bool keep_alive_ = false;
  bool expect_continue_ = false;
  std::optional<uint64_t> content_length_;
  std::string body_;
};

}  // namespace tessary::http
