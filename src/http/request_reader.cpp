// RequestReader over Beast's basic_parser. Our own derived parser keeps the fields in a HeaderMap
// (Beast's own field container throws std::length_error for a value of 64 KiB or more) and
// checks framing and limits in its callbacks; every callback and every call into Beast is
// guarded so that no exception leaves Put.
#include <utility>  // before Asio: boost/asio/awaitable.hpp uses std::exchange (Boost 1.74)

#include "http/request_reader.h"

#include <limits>
#include <vector>

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/error.hpp>

#include "core/strings.h"
#include "http/header.h"

namespace tessary::http {

namespace asio = boost::asio;
namespace bhttp = boost::beast::http;
using boost::system::error_code;
using bsv = boost::beast::string_view;

// Re-views a Beast string_view as a std::string_view over the same bytes, with no copy.
std::string_view sv(bsv s) { return {s.data(), s.size()}; }

namespace {

constexpr std::string_view kBadRequest = "400 Bad Request";
constexpr std::string_view kTooLarge = "431 Request Header Fields Too Large";

// Removes the spaces and tabs HTTP allows around field values and list items.
std::string_view trimOWS(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

// A Beast request parser (the template argument true selects requests) whose callbacks write
// straight into the owning RequestReader. The request line goes into req_, fields into req_'s
// headers, and body bytes into body_. Each check calls rd_.Fail with a specific answer before
// setting ec. When Put then sees the error, state is already kFailed, so that specific status is
// kept.
class RequestReader::Parser : public bhttp::basic_parser<true> {
 public:
  explicit Parser(RequestReader& rd) : rd_(rd) {
    // Beast takes a 32-bit header limit, so a larger configured limit is clamped to the uint32
    // maximum.
    header_limit(static_cast<std::uint32_t>(
        std::min<size_t>(rd.limits_.max_header_bytes, std::numeric_limits<uint32_t>::max())));
    // Checked in the callbacks, to answer 413. (Not boost::none: Boost 1.74 compares a declared
    // length with the empty optional and refuses every body.)
    body_limit(std::numeric_limits<std::uint64_t>::max());
  }

  // These are filled in while fields arrive and checked together in on_header_impl, once every
  // field has been seen.
  int hosts = 0;
  bool has_te = false;
  std::string te;  // every Transfer-Encoding value, joined with ","
  bool has_cl = false;
  int version = 11;
  bool in_trailer = false;

 private:
  // ver is major*10+minor, so 10 through 19 admit HTTP/1.0 through 1.9. Versions 0.9 and 2.0 get
  // 505.
  void on_request_impl(bhttp::verb, bsv method, bsv target, int ver, error_code& ec) override {
    version = ver;
    if (ver < 10 || ver >= 20) {
      rd_.Fail(505, "505 HTTP Version Not Supported");
      ec = bhttp::error::bad_version;
      return;
    }
    // req_ is assigned only here, so Head() stays null until a well-formed request line has been
    // read.
    auto req = Request::ParseTarget(std::string(sv(method)), sv(target));
    if (!req) {
      rd_.Fail(400, std::string(kBadRequest));
      ec = bhttp::error::bad_target;
      return;
    }
    req->SetProtoVersion(ver);
    rd_.req_ = std::move(*req);
  }
  void on_response_impl(int, bsv, int, error_code& ec) override {
    ec = bhttp::error::bad_version;  // never called for a request parser
  }
  void on_field_impl(bhttp::field f, bsv name_, bsv value_, error_code& ec) override {
    std::string_view name = sv(name_), value = sv(value_);
    // The limit is exclusive: with the default 65534, a 65534-byte value is refused and a
    // 65533-byte value accepted.
    if (name.size() >= rd_.limits_.max_field_bytes || value.size() >= rd_.limits_.max_field_bytes) {
      rd_.Fail(431, std::string(kTooLarge));
      ec = bhttp::error::header_limit;
      return;
    }
    // in_trailer is set when the header ends, so fields after a chunked body are neither counted
    // nor stored.
    if (in_trailer) return;  // trailer fields of a chunked body are dropped
    if (f == bhttp::field::host) ++hosts;
    if (f == bhttp::field::content_length) has_cl = true;
    if (f == bhttp::field::transfer_encoding) {
      // Repeated Transfer-Encoding lines are joined, so "gzip" followed by "chunked" is checked
      // like one "gzip, chunked" field.
      if (has_te) te += ',';
      te.append(value);
      has_te = true;
    }
    rd_.req_->MutableHeaders().Add(std::string(name), std::string(value));
  }
  // Runs once, after the last header field. The rules run in a fixed order, so the first one that
  // matches decides the status.
  void on_header_impl(error_code& ec) override {
    in_trailer = true;
    auto bad = [&](std::string text) {
      rd_.Fail(400, std::move(text));
      ec = bhttp::error::bad_value;
    };
    if (hosts > 1) return bad("400 Bad Request: too many Host headers");
    if (hosts == 0 && version >= 11) return bad("400 Bad Request: missing required Host header");
    if (has_te) {
      if (version < 11) return bad("400 Bad Request: Transfer-Encoding in an HTTP/1.0 request");
      if (has_cl) return bad("400 Bad Request: both Transfer-Encoding and Content-Length");
      // Exactly one coding, "chunked": anything else is unknown to us (501) or, when chunked is
      // there but not alone and last, malformed framing (400).
      std::vector<std::string_view> codings;
      std::string_view rest = te;
      // Splits on commas and drops empty items, so "chunked, ," yields the single coding
      // "chunked".
      for (;;) {
        size_t comma = rest.find(',');
        std::string_view c = trimOWS(rest.substr(0, comma));
        if (!c.empty()) codings.push_back(c);
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
      }
      // Any coding other than chunked, or a value with no coding at all, is 501. Only after that
      // is the count checked, so "chunked, chunked" gives 400 while "gzip, chunked" gives 501.
      bool unknown = codings.empty();
      for (auto c : codings) unknown = unknown || !core::EqualFoldASCII(c, "chunked");
      if (unknown) {
        rd_.Fail(501, "501 Not Implemented: unsupported transfer encoding");
        ec = bhttp::error::bad_transfer_encoding;
        return;
      }
      if (codings.size() != 1) return bad("400 Bad Request: invalid Transfer-Encoding");
    }
    // The declared length is stored before the size check, so ContentLength() is known even when
    // the answer is 413.
    if (auto length = content_length()) {
      rd_.content_length_ = *length;
      if (*length > rd_.limits_.max_body_bytes) {
        rd_.Fail(413, "413 Request Entity Too Large");
        ec = bhttp::error::body_limit;
        return;
      }
    }
    rd_.keep_alive_ = keep_alive();
    // 100-continue is honoured only from HTTP/1.1 on; the Expect value is trimmed and compared
    // case-insensitively.
    rd_.expect_continue_ =
        version >= 11 && core::EqualFoldASCII(trimOWS(rd_.req_->Header("Expect")), "100-continue");
  }
  void on_body_init_impl(const boost::optional<std::uint64_t>&, error_code&) override {}
  size_t on_body_impl(bsv body, error_code&) override {
    rd_.body_.append(sv(body));
    return body.size();
  }
  void on_chunk_header_impl(std::uint64_t size, bsv, error_code& ec) override {
    // Compared against the room left instead of adding the chunk size to the body size, so a chunk
    // size near 2^64 cannot overflow the check.
    if (size > rd_.limits_.max_body_bytes - rd_.body_.size()) {
      rd_.Fail(413, "413 Request Entity Too Large");
      ec = bhttp::error::body_limit;
    }
  }
  size_t on_chunk_body_impl(std::uint64_t, bsv body, error_code&) override {
    rd_.body_.append(sv(body));
    return body.size();
  }
  void on_finish_impl(error_code&) override {}

  RequestReader& rd_;
};

RequestReader::RequestReader(const ReadLimits& limits)
    : limits_(limits), parser_(std::make_unique<Parser>(*this)) {}

RequestReader::~RequestReader() = default;

// Only the first failure is kept. The callbacks record a precise status before Beast reports its
// error, and Put's generic mapping must not overwrite it.
void RequestReader::Fail(int status, std::string text) {
  if (state_ == State::kFailed) return;
  state_ = State::kFailed;
  error_ = {status, std::move(text)};
}

// Loops because one Beast put may consume only part of the input. Returns at the end of the
// header, at the end of the request, or on failure, leaving unused bytes for the caller.
size_t RequestReader::Put(std::string_view in) {
  if (state_ == State::kDone || state_ == State::kFailed) return 0;
  size_t used = 0;
  try {
    while (used < in.size()) {
      error_code ec;
      size_t n = parser_->put(asio::const_buffer(in.data() + used, in.size() - used), ec);
      used += n;
      // Counts header bytes consumed by this and earlier calls, for the whole-header limit below.
      if (state_ == State::kHeader) header_bytes_ += n;
      // need_more only means this call held too few bytes; it is not a failure.
      if (ec == bhttp::error::need_more) ec = {};
      if (ec) {
        // A status already set by a callback stands. Otherwise Beast's error is mapped to 431, 413
        // or 400.
        if (state_ != State::kFailed) {
          if (ec == bhttp::error::header_limit) {
            Fail(431, std::string(kTooLarge));
          } else if (ec == bhttp::error::body_limit) {
            Fail(413, "413 Request Entity Too Large");
          } else {
            Fail(400, std::string(kBadRequest));
          }
        }
        return used;
      }
      if (parser_->is_done()) {
        state_ = State::kDone;
        return used;
      }
      if (state_ == State::kHeader) {
        if (parser_->is_header_done()) {
          state_ = State::kBody;
          return used;
        }
        // Beast limits each call, not the whole header: count what earlier calls used too.
        if (header_bytes_ + (in.size() - used) >= limits_.max_header_bytes) {
          Fail(431, std::string(kTooLarge));
          return used;
        }
      }
      // No progress and no error means Beast needs more than is left, so stop and let the caller
      // append more bytes.
      if (n == 0) break;
    }
  } catch (...) {
    Fail(400, std::string(kBadRequest));
  }
  return used;
}

void RequestReader::PutEof() {
  if (state_ == State::kDone || state_ == State::kFailed) return;
  // EOF before any byte of a request is an ordinary close between requests. It is reported as
  // status 0, so no answer is sent.
  if (!parser_->got_some()) {
    Fail(0, "");
    return;
  }
  try {
    error_code ec;
    parser_->put_eof(ec);
    // EOF inside a request, such as a truncated header or body, also closes without an answer.
    if (ec || !parser_->is_done()) {
      Fail(0, "");
      return;
    }
    state_ = State::kDone;
  } catch (...) {
    Fail(0, "");
  }
}

// Also non-null after a failure that came after the request line, so the 413 or 431 answer can
// consult the request.
const Request* RequestReader::Head() const { return req_ ? &*req_ : nullptr; }

bool RequestReader::ExpectsContinue() const {
  // True only before any body byte has arrived; once body data is coming in, the client needs no
  // interim response.
  return state_ == State::kBody && expect_continue_ && body_.empty();
}

// Requires req_ to hold a request, as it does in state kDone. The request and the body are moved
// out, so a second call has nothing left to take.
Request RequestReader::TakeRequest() {
  Request r = std::move(*req_);
  r.SetBody(std::move(body_));
  return r;
}

}  // namespace tessary::http
