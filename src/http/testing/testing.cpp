/*
 * Records a handler's response in memory. WriteHeader keeps only the first status, and Write sets
 * 200 first when no status was set.
 */
#include "http/testing/testing.h"

namespace tessary::http {

void ResponseRecorder::WriteHeader(int code) {
  if (status_ != 0) return;
  status_ = code;
  // A copy is taken so that later edits to header_ do not show in Headers().
  sent_header_ = header_;
}

void ResponseRecorder::Write(std::string_view data) {
  if (status_ == 0) WriteHeader(200);
  body_.append(data);
}

Request NewTestRequest(std::string method, std::string_view target, std::string body,
                       HeaderMap headers) {
  Request r(std::move(method), target, std::move(headers), std::move(body));
  r.SetRemoteAddr("192.0.2.1:1234");
  return r;
}

}  // namespace tessary::http
