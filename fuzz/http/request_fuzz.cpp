// Fuzzes the server's request reading: arbitrary bytes read as one connection reads them,
// request after request while the connection stays open. For any input:
//   - nothing throws or crashes, and reading ends in a defined state;
//   - a refusal has one of the statuses the server answers (or 0: the peer stopped early);
//   - a complete request respects the limits (body size; no Host-less HTTP/1.1 request; no
//     Transfer-Encoding other than chunked);
//   - feeding the bytes in pieces (the first input byte chooses the piece size) reads the same
//     requests, and refuses the same one, as feeding them at once: a connection gets its bytes in
//     whatever pieces the network makes.
//
//   http_request_fuzz -dict=fuzz/http/http.dict -max_len=8192 corpus-dir fuzz/http/seeds
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/strings.h"
#include "http/header.h"
#include "http/request_reader.h"

using namespace tessary::http;

namespace {

// Small limits, so that the fuzzer reaches them.
const ReadLimits kLimits{.max_header_bytes = 2048, .max_field_bytes = 512, .max_body_bytes = 1024};

[[noreturn]] void fail(const char* what, std::string_view in, const std::string& detail) {
  std::fprintf(stderr, "%s\n%s\ninput (%zu bytes): %.*s\n", what, detail.c_str(), in.size(),
               static_cast<int>(in.size()), in.data());
  std::abort();
}

// What a connection reads from `in`, delivered `piece` bytes at a time (0: all at once).
std::vector<std::string> transcript(std::string_view in, size_t piece) {
  std::vector<std::string> out;
  std::string buf;
  size_t given = 0;
  auto rd = std::make_unique<RequestReader>(kLimits);
  for (;;) {
    size_t used = 0;
    if (!buf.empty()) {
      used = rd->Put(buf);
      if (used > buf.size()) fail("used more than given", in, "");
      buf.erase(0, used);
    }
    auto st = rd->state();
    if (st == RequestReader::State::kFailed) {
      int s = rd->error().status;
      if (s != 0 && s != 400 && s != 413 && s != 431 && s != 501 && s != 505) {
        fail("unexpected status", in, rd->error().text);
      }
      out.push_back("fail " + std::to_string(s));
      return out;
    }
    if (st == RequestReader::State::kDone) {
      bool keep = rd->KeepAlive();
      Request r = rd->TakeRequest();
      if (r.Body().size() > kLimits.max_body_bytes) fail("body over the limit", in, "");
      if (r.ProtoVersion() >= 11 && r.Headers().Values("Host").size() != 1) {
        fail("HTTP/1.1 request without exactly one Host", in, "");
      }
      for (const auto& te : r.Headers().Values("Transfer-Encoding")) {
        if (!tessary::core::EqualFoldASCII(te, "chunked"))
          fail("transfer coding other than chunked", in, te);
      }
      out.push_back(r.Method() + " " + r.Target() + " " + std::to_string(r.ProtoVersion()) + " " +
                    r.Body());
      if (!keep) return out;
      rd = std::make_unique<RequestReader>(kLimits);
      continue;
    }
    // Header or body incomplete: what is buffered again (the reader stops after the header),
    // then more bytes, or the end of the stream.
    if (used > 0) continue;
    if (given == in.size()) {
      rd->PutEof();
      if (rd->state() == RequestReader::State::kHeader ||
          rd->state() == RequestReader::State::kBody) {
        fail("no defined state after the end of the stream", in, "");
      }
      if (rd->state() == RequestReader::State::kFailed) {
        out.push_back("fail " + std::to_string(rd->error().status));
        return out;
      }
      continue;
    }
    size_t n = piece == 0 ? in.size() - given : std::min(piece, in.size() - given);
    buf.append(in.substr(given, n));
    given += n;
  }
}

std::string join(const std::vector<std::string>& v) {
  std::string s;
  for (const auto& x : v) s += "[" + x + "]\n";
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  size_t piece = 1 + data[0] % 64;
  std::string_view in(reinterpret_cast<const char*>(data) + 1, size - 1);
  auto whole = transcript(in, 0);
  auto pieces = transcript(in, piece);
  // Beast checks a header's lines as it parses them, but after a partial header it first waits
  // for the header's end: in pieces, a malformed line may be found later, or not at all before
  // the stream ends or the header grows past its limit. So a refusal may differ in its status
  // (400, 431, or none); the requests read before it may not.
  for (auto* t : {&whole, &pieces}) {
    if (!t->empty() && t->back().starts_with("fail")) t->back() = "fail";
  }
  if (whole != pieces) {
    fail("pieces read differently", in, "whole:\n" + join(whole) + "pieces:\n" + join(pieces));
  }
  return 0;
}
