// ConnWriter: the ResponseWriter a server connection hands to a handler (internal to
// http::Server). It buffers the answer, charged to the server's budget of buffered answers, and
// serialises it for the wire once the handler returned.
//
//   ConnWriter w(responseBudget);
//   handler(w, req);
//   if (w.Overflowed()) ...                          // over the budget: answer 503 instead
//   bool closeAfter = false;
//   std::string head = w.Head(isHead, closeNow, closeAfter);   // then send head + w.Body()
//
// Head adds Date (unless the handler set one), Content-Type by sniffing when the handler set
// none and there is a body, the real Content-Length (the handler's own only for HEAD), and
// "Connection: close" when asked to or when the handler set it; it drops Transfer-Encoding and
// replaces CR and LF inside names and values with spaces. 1xx, 204 and 304 carry no body.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "http/byte_budget.h"
#include "http/response.h"

namespace tessary::http {

class ConnWriter : public ResponseWriter {
 public:
  explicit ConnWriter(ByteBudget& budget) : charge_(budget) {}
  HeaderMap& Header() override { return header_; }
  void WriteHeader(int code) override;
  void Write(std::string_view data) override;
  // The whole body, when it is the first write, is sent from `data` itself (no copy, no charge
  // to the budget).
  void WriteStatic(std::string_view data) override;
  int Status() const override { return status_; }
  bool Written() const override { return status_ != 0; }
  uint64_t BytesWritten() const override { return written_; }

  // True when the answer did not fit in the budget of buffered answers.
  bool Overflowed() const { return overflow_; }
  // Replaces whatever the handler did with a plain 500 (after a throw).
  void Reset500();
  // The status line and header fields; `close` adds Connection: close. Sets closeAfter when the
  // handler asked to close.
  std::string Head(bool head, bool close, bool& closeAfter);
  std::string_view Body() const { return static_.data() != nullptr ? static_ : body_; }

 private:
  Charge charge_;
  HeaderMap header_;
  HeaderMap sent_;
  int status_ = 0;
  std::string body_;
  std::string_view static_;  // the body, when it was written by WriteStatic alone
  uint64_t written_ = 0;
  bool overflow_ = false;
};

// A complete plain-text answer that closes the connection:
// "HTTP/1.1 503 Service Unavailable\r\n...Connection: close\r\n\r\n<text>".
std::string PlainAnswer(int code, std::string_view text);

}  // namespace tessary::http
