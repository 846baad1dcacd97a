// A tiny HTTP/1.1 server on 127.0.0.1 for the provider tests: one thread, one request per
// connection, every answer from a function the test gives. Not for production use.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "http/header.h"

namespace tessary::auth::testing {

// Filled by serve from the raw request; path and query are split at the first '?'.
struct TestRequest {
  std::string method;
  std::string target;  // "/path?query"
  std::string path;
  std::string query;
  http::HeaderMap headers;
  std::string body;
};

// The defaults give a 200 JSON answer.
struct TestReply {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
};

class LoopbackServer {
 public:
  using Handler = std::function<TestReply(const TestRequest&)>;

  // Port 0 lets the kernel choose a free port; if socket, bind or listen fails, port_ stays 0 and
  // no thread starts.
  explicit LoopbackServer(Handler handler) : handler_(std::move(handler)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(fd_, 16) != 0) {
      return;
    }
    // getsockname reads back the port the kernel chose.
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { loop(); });
  }

  ~LoopbackServer() {
    // The loop notices stop_ within its 50 ms poll, but join waits for any request being served,
    // handler included.
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
  }

  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  uint16_t Port() const { return port_; }
  std::string URL() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // Every request served so far.
  std::vector<TestRequest> Requests() const {
    std::lock_guard lock(mu_);
    return requests_;
  }
  // How many requests had this path.
  int Count(std::string_view path) const {
    std::lock_guard lock(mu_);
    int n = 0;
    for (const auto& r : requests_) n += r.path == path ? 1 : 0;
    return n;
  }

 private:
  // One connection at a time: a request is read, answered and closed before the next accept.
  void loop() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      // The 50 ms poll timeout bounds how long stop_ can go unchecked.
      if (::poll(&p, 1, 50) <= 0) continue;
      const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      serve(c);
      ::close(c);
    }
  }

  // Waits up to 5 seconds for data; a timeout, end of file or read error returns false and ends
  // the request without a reply.
  static bool readMore(int c, std::string& buf) {
    pollfd p{c, POLLIN, 0};
    if (::poll(&p, 1, 5000) <= 0) return false;
    char tmp[8192];
    const ssize_t n = ::read(c, tmp, sizeof tmp);
    if (n <= 0) return false;
    buf.append(tmp, static_cast<size_t>(n));
    return true;
  }

  void serve(int c) {
    std::string buf;
    size_t end;
    // Reads until the blank line that ends the headers.
    while ((end = buf.find("\r\n\r\n")) == std::string::npos) {
      if (!readMore(c, buf)) return;
    }
    TestRequest req;
    std::string_view head(buf.data(), end);
    size_t line_end = head.find("\r\n");
    std::string_view line = head.substr(0, line_end);
    // The request line is split at its first and last space into method, target and protocol.
    const size_t sp1 = line.find(' '), sp2 = line.rfind(' ');
    req.method = std::string(line.substr(0, sp1));
    req.target = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
    const size_t q = req.target.find('?');
    req.path = req.target.substr(0, q);
    if (q != std::string::npos) req.query = req.target.substr(q + 1);
    // Each header is split at its first colon; leading spaces of the value are dropped, and lines
    // without a colon are ignored.
    while (line_end != std::string_view::npos) {
      const size_t next = head.find("\r\n", line_end + 2);
      std::string_view field =
          head.substr(line_end + 2, next == std::string_view::npos ? std::string_view::npos
                                                                   : next - line_end - 2);
      const size_t colon = field.find(':');
      if (colon != std::string_view::npos) {
        std::string_view value = field.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
        req.headers.Add(std::string(field.substr(0, colon)), std::string(value));
      }
      line_end = next;
    }
    // The "0" prefix makes a missing Content-Length parse as 0, and "0123" still parses as 123.
    const size_t length = std::stoul("0" + req.headers.Get("Content-Length"));
    std::string body = buf.substr(end + 4);
    while (body.size() < length) {
      if (!readMore(c, body)) return;
    }
    req.body = body.substr(0, length);
    {
      // Stored under mu_ because Requests and Count read from other threads.
      std::lock_guard lock(mu_);
      requests_.push_back(req);
    }
    // The handler runs on the server thread with mu_ released, so it may take as long as it likes
    // without blocking Count.
    const TestReply reply = handler_(req);
    // The reason phrase is always "X", and Connection: close matches closing the socket after each
    // reply.
    std::string out = "HTTP/1.1 " + std::to_string(reply.status) +
                      " X\r\nContent-Type: " + reply.content_type +
                      "\r\nContent-Length: " + std::to_string(reply.body.size()) +
                      "\r\nConnection: close\r\n\r\n" + reply.body;
    size_t off = 0;
    while (off < out.size()) {
      const ssize_t n = ::write(c, out.data() + off, out.size() - off);
      if (n <= 0) return;
      off += static_cast<size_t>(n);
    }
  }

  Handler handler_;
  int fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  mutable std::mutex mu_;
  std::vector<TestRequest> requests_;
};

}  // namespace tessary::auth::testing
