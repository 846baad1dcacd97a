/*
 * Collects a handler's answer in memory and turns it into an HTTP/1.1 head once the handler is
 * done. WriteHeader copies the header map into sent_ when the status is fixed, so header changes
 * made after that never reach the wire; Write and WriteStatic fix a 200 first if no status was
 * set. Body bytes either go into body_, whose growth is charged to the shared byte budget, or are
 * only referenced by WriteStatic. Head reads sent_, status_ and Body(), so it runs after the
 * handler has finished writing.
 */
#include "http/conn_writer.h"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "core/strings.h"
#include "core/timefmt.h"
#include "http/content_type.h"

namespace tessary::http {
namespace {

// Formats the Date value at most once per whole second per thread and returns the cached text
// otherwise; the returned view points into a thread_local string, which the same thread's next
// call in a later second overwrites.
std::string_view dateHeader() {
  thread_local std::string cached;
  thread_local int64_t cachedSec = -1;
  auto now = std::chrono::system_clock::now();
  int64_t sec = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  if (sec != cachedSec) {
    cachedSec = sec;
    cached = core::FormatHTTPDate(now);
  }
  return cached;
}

// 1xx, 204 and 304 answers never carry a body; both Write and Head rely on this test.
bool bodyAllowed(int status) {
  return !(status >= 100 && status < 200) && status != 204 && status != 304;
}

// Turning CR and LF into spaces keeps a name or value from ending its header line early and
// starting another field.
void appendSanitized(std::string& out, std::string_view s) {
  for (char c : s) out.push_back(c == '\r' || c == '\n' ? ' ' : c);
}

}  // namespace

// Only the first status counts, and codes outside 100 to 999 become 500; e.g. WriteHeader(42)
// fixes 500, and a later WriteHeader(404) is ignored.
void ConnWriter::WriteHeader(int code) {
  if (status_ != 0) return;
  if (code < 100 || code > 999) code = 500;
  status_ = code;
  sent_ = header_;
}

void ConnWriter::Write(std::string_view data) {
  if (status_ == 0) WriteHeader(200);
  written_ += data.size();
  // written_ counts every byte offered, including bytes dropped because the status forbids a body
  // or the answer overflowed.
  if (!bodyAllowed(status_) || overflow_) return;
  if (static_.data() != nullptr) {  // a second write: the body is buffered after all
    // The referenced body is copied in first so byte order is kept; written_ is lowered because
    // the recursive Write adds that size again.
    const std::string_view first = std::exchange(static_, std::string_view());
    written_ -= first.size();
    Write(first);
  }
  size_t need = body_.size() + data.size();
  // Capacity at least doubles, so the budget is charged in few steps; e.g. capacity 100 and 150
  // bytes needed asks Grow for max(150, 200) = 200.
  if (need > body_.capacity()) {
    size_t want = std::max(need, 2 * body_.capacity());
    if (!charge_.Grow(want)) {
      // The answers being sent already hold the whole budget: this one becomes a 503.
      overflow_ = true;
      // Swapping with an empty string frees the buffer itself, which clear() would keep, before
      // the charge is given back.
      std::string().swap(body_);
      charge_.Release();
      return;
    }
    body_.reserve(want);
  }
  body_.append(data);
}

// Only a view of data is kept, so the caller's bytes must outlive the sending of the answer; an
// earlier write, empty data, a bodiless status or an overflow falls back to the copying Write.
void ConnWriter::WriteStatic(std::string_view data) {
  if (status_ == 0) WriteHeader(200);
  if (written_ != 0 || data.empty() || !bodyAllowed(status_) || overflow_) return Write(data);
  written_ = data.size();
  static_ = data;
}

void ConnWriter::Reset500() {
  static_ = {};
  header_.Clear();
  sent_.Clear();
  status_ = 0;
  body_.clear();
  written_ = 0;
  Error(*this, "Internal Server Error", 500);
}

// closeAfter is only ever set to true here, never cleared, so the caller starts it at false.
std::string ConnWriter::Head(bool head, bool close, bool& closeAfter) {
  if (status_ == 0) WriteHeader(200);
  std::string out;
  out.reserve(256);
  std::string_view reason = StatusText(status_);
  // A code with no known reason text gets the generic phrase "status code".
  out += fmt::format("HTTP/1.1 {} {}\r\n", status_, reason.empty() ? "status code" : reason);
  bool hasDate = false, hasCT = false, hasCL = false;
  for (const auto& [k, v] : sent_) {
    // Transfer-Encoding is dropped because the buffered body is framed by Content-Length below.
    if (core::EqualFoldASCII(k, "Transfer-Encoding")) continue;
    if (core::EqualFoldASCII(k, "Connection")) {
      if (core::EqualFoldASCII(v, "close")) closeAfter = true;
      continue;
    }
    if (core::EqualFoldASCII(k, "Content-Length")) {
      // Keep the handler's length only for HEAD (the body is not sent); else the real one.
      if (!head || !bodyAllowed(status_)) continue;
      hasCL = true;
    }
    if (core::EqualFoldASCII(k, "Date")) hasDate = true;
    if (core::EqualFoldASCII(k, "Content-Type")) hasCT = true;
    appendSanitized(out, k);
    out += ": ";
    appendSanitized(out, v);
    out += "\r\n";
  }
  if (!hasDate) {
    out += "Date: ";
    out += dateHeader();
    out += "\r\n";
  }
  // For HEAD the sniffed type and the length still describe the body a GET would have sent.
  if (bodyAllowed(status_)) {
    const std::string_view body = Body();
    if (!hasCT && !body.empty()) {
      out += "Content-Type: " + DetectContentType(body) + "\r\n";
    }
    if (!hasCL) out += fmt::format("Content-Length: {}\r\n", body.size());
  }
  if (close || closeAfter) out += "Connection: close\r\n";
  out += "\r\n";
  return out;
}

// Uses no ConnWriter, so nothing is charged to the budget.
std::string PlainAnswer(int code, std::string_view text) {
  return fmt::format(
      "HTTP/1.1 {} {}\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: "
      "{}\r\nConnection: close\r\n\r\n{}",
      code, StatusText(code), text.size(), text);
}

}  // namespace tessary::http
