// Response helpers: plain-text errors and redirects.
#include "http/response.h"

#include <fmt/format.h>

#include "core/strings.h"

namespace tessary::http {
namespace {

// Percent-escapes only bytes 0x80 and up; ASCII, including spaces and existing escapes, passes
// through. Byte 0xE9 becomes '%', then the digit for 0xE (c >> 4), then the digit for 0x9 (c &
// 15).
std::string hexEscapeNonASCII(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    if (c >= 0x80) {
      out.push_back('%');
      out.push_back(core::kLowerHex[c >> 4]);
      out.push_back(core::kLowerHex[c & 15]);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

}  // namespace

// Wraps from the last middleware inward: with {a, b}, h becomes b(h) and then a(b(h)), so a runs
// first on each request.
Handler Chain(Handler h, std::initializer_list<Middleware> middleware) {
  for (auto it = std::rbegin(middleware); it != std::rend(middleware); ++it)
    h = (*it)(std::move(h));
  return h;
}

// Codes not listed, such as 306 or 599, give an empty string.
std::string_view StatusText(int code) {
  switch (code) {
    case 100:
      return "Continue";
    case 101:
      return "Switching Protocols";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 203:
      return "Non-Authoritative Information";
    case 204:
      return "No Content";
    case 205:
      return "Reset Content";
    case 206:
      return "Partial Content";
    case 300:
      return "Multiple Choices";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 305:
      return "Use Proxy";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 402:
      return "Payment Required";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 407:
      return "Proxy Authentication Required";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Request Entity Too Large";
    case 414:
      return "Request URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Requested Range Not Satisfiable";
    case 417:
      return "Expectation Failed";
    case 418:
      return "I'm a teapot";
    case 421:
      return "Misdirected Request";
    case 422:
      return "Unprocessable Entity";
    case 425:
      return "Too Early";
    case 426:
      return "Upgrade Required";
    case 428:
      return "Precondition Required";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    default:
      return "";
  }
}

void Error(ResponseWriter& w, std::string_view text, int code) {
  HeaderMap& h = w.Header();
  // A Content-Length set for an earlier body would not match this text, so it is removed.
  h.Del("Content-Length");
  h.Set("Content-Type", "text/plain; charset=utf-8");
  h.Set("X-Content-Type-Options", "nosniff");
  // Headers are set before WriteHeader because changes after the status are ignored. If a status
  // was already written, this code is ignored too, but the body is still appended.
  w.WriteHeader(code);
  std::string body(text);
  // Error(w, "bad form", 400) sends 9 body bytes, "bad form\n".
  body.push_back('\n');
  w.Write(body);
}

void NotFound(ResponseWriter& w, Request&) { Error(w, "404 page not found", 404); }

Handler NotFoundHandler() {
  return [](ResponseWriter& w, Request& r) { NotFound(w, r); };
}

void Redirect(ResponseWriter& w, const Request& r, std::string_view location, int code) {
  HeaderMap& h = w.Header();
  // Read before any header is set here. It decides both whether this function sets a Content-Type
  // and whether the HTML body is written.
  bool hadCT = h.Has("Content-Type");
  // Escaping only non-ASCII bytes keeps the header ASCII; otherwise the location is sent exactly
  // as given.
  h.Set("Location", hexEscapeNonASCII(location));
  // HEAD gets the same Content-Type as GET, but below only GET gets a body.
  if (!hadCT && (r.Method() == "GET" || r.Method() == "HEAD")) {
    h.Set("Content-Type", "text/html; charset=utf-8");
  }
  w.WriteHeader(code);
  if (!hadCT && r.Method() == "GET") {
    // The location is HTML-escaped, so quotes in it cannot end the href attribute. A 303 to
    // "/login" writes "<a href=\"/login\">See Other</a>.\n\n"; an unlisted code gives empty link
    // text.
    w.Write(
        fmt::format("<a href=\"{}\">{}</a>.\n\n", core::EscapeHTML(location), StatusText(code)));
  }
}

Handler RedirectHandler(std::string location, int code) {
  // The location is moved into the closure once and passed to Redirect on every request.
  return [location = std::move(location), code](ResponseWriter& w, Request& r) {
    Redirect(w, r, location, code);
  };
}

}  // namespace tessary::http
