// Test helpers: call handlers in-process, without a socket.
//
//   auto r = http::NewTestRequest("POST", "/guest?next=%2F", "code=abc",
//                                 {{"Content-Type", "application/x-www-form-urlencoded"}});
//   http::ResponseRecorder w;
//   mux.ServeHTTP(w, r);
//   EXPECT_EQ(w.Code(), 303);
//   EXPECT_EQ(w.Header().Get("Location"), "/");
//   EXPECT_EQ(w.Body(), "...");
#pragma once

#include <string>
#include <string_view>

#include "http/header.h"
#include "http/request.h"
#include "http/response.h"

namespace tessary::http {

// A ResponseWriter that records what the handler did.
class ResponseRecorder : public ResponseWriter {
 public:
  HeaderMap& Header() override { return header_; }
  void WriteHeader(int code) override;
  void Write(std::string_view data) override;
  int Status() const override { return status_; }
  bool Written() const override { return status_ != 0; }
  uint64_t BytesWritten() const override { return body_.size(); }

  // The status sent: the first one set, 200 when the handler wrote without one, and 200 when it
  // did nothing at all (as the server answers).
  int Code() const { return status_ == 0 ? 200 : status_; }
  // The header fields as they were when the status was set (later changes do not count), or the
  // current ones when no status was set.
  const HeaderMap& Headers() const { return status_ == 0 ? header_ : sent_header_; }
  const std::string& Body() const { return body_; }

 private:
  HeaderMap header_;
  HeaderMap sent_header_;
  int status_ = 0;
  std::string body_;
};

// A request as the server would build it: method, target ("/path?query"), body and header
// fields; remote address "192.0.2.1:1234" (an address of the documentation range, which no
// real client has).
Request NewTestRequest(std::string method, std::string_view target, std::string body = {},
                       HeaderMap headers = {});

}  // namespace tessary::http
