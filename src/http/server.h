// Server: the HTTP/1.1 server (Beast and Asio underneath, none of it visible here).
//
//   http::Server server({.addr = cfg.ListenAddr, .handler = handler});
//   if (auto st = server.Listen(); !st) return st;       // bind failures are reported here
//   std::jthread t([&] { server.Serve(); });             // blocks until Shutdown
//   ...
//   auto st = server.Shutdown(std::chrono::seconds(5));  // "context deadline exceeded" if late
//
// One coroutine per connection on a few I/O threads; keep-alive; each request's handler runs on
// a bounded worker pool and the connection waits for it, so a slow handler never stalls other
// connections. A client must send its whole header within the read-header time-out (5 s) and in
// at most max_header_bytes (1 MiB, else 431); a body over max_body_bytes answers 413. Anything a
// handler throws is logged (ERROR "http: panic serving") and answered 500; nothing a request
// does ends the process. Responses are buffered and sent when the handler returns.
//
// Shutdown: stop accepting, close idle keep-alive connections at once, let requests in flight
// finish (their answer carries Connection: close), and wait for them until the deadline.
// All methods are safe to call from any thread; Shutdown may be called before Serve returns.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "core/context.h"
#include "core/error.h"
#include "http/response.h"

namespace tessary::http {

struct ServerOptions {
  // Listen address, Go style: "host:port", ":port" (all interfaces), "[::1]:port"; port 0 picks
  // a free port (see Server::Port). Default ":8080".
  std::string addr = ":8080";
  // The handler of every request. Required.
  Handler handler;
  // Time a client has to send a request's header, counted from the first byte wait. Default 5 s.
  std::chrono::milliseconds read_header_timeout{5000};
  // Largest request header. Default 1 MiB.
  size_t max_header_bytes = size_t{1} << 20;
  // Largest request body. Default 10 MiB.
  size_t max_body_bytes = size_t{10} << 20;
  // Threads running handlers. 0 (default): 16.
  int workers = 0;
  // Threads doing socket I/O. 0 (default): the number of CPUs.
  int io_threads = 0;
  // Parent of every request's context. Default: never cancelled.
  core::Context base_context = core::Context::Background();
};

class Server {
 public:
  explicit Server(ServerOptions options);
  // Stops serving (without waiting for stuck handlers) and releases the sockets.
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds and listens. Errors read as Go's: `listen tcp :8080: bind: address already in use`,
  // `listen tcp nonsense: address nonsense: missing port in address`.
  Result<void> Listen();
  // The bound port (after Listen), e.g. for ":0".
  uint16_t Port() const;
  // Serves until Shutdown (listening first if Listen was not called). Returns success after a
  // Shutdown, the listen error, or an error the accept loop could not recover from.
  Result<void> Serve();
  // Graceful shutdown; see above. Returns success when every request finished in time, else
  // ErrDeadlineExceeded ("context deadline exceeded") or ErrCanceled of `ctx`.
  Result<void> Shutdown(const core::Context& ctx);
  Result<void> Shutdown(std::chrono::steady_clock::duration timeout);

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace tessary::http
