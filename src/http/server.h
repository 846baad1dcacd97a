// Server: the HTTP/1.1 server (Beast and Asio underneath, none of it visible here).
//
//   http::Server server({.addr = cfg.ListenAddr, .handler = handler});
//   if (auto st = server.Listen(); !st) return st;       // bind failures are reported here
//   std::jthread t([&] { server.Serve(); });             // blocks until Shutdown
//   ...
//   auto st = server.Shutdown(std::chrono::seconds(5));  // "context deadline exceeded" if late
//
// One coroutine per connection on a few I/O threads (each with its own io_context; connections
// are dealt to them in turn); keep-alive; each request's handler runs on
// a bounded worker pool and the connection waits for it, so a slow handler never stalls other
// connections (handlers named by `runs_inline` answer on the I/O thread instead). Anything a
// handler throws is logged (ERROR "http: panic serving") and answered 500; nothing a request does
// ends the process. Responses are buffered and sent when the handler returns.
//
// Limits, each with a default in ServerOptions:
// - time: a request's header must arrive within read_header_timeout (counted from the first
//   byte wait), its body within read_body_timeout, a keep-alive connection may wait idle for the
//   next request for idle_timeout, and writing an answer may take write_timeout; past any of
//   them the connection is closed.
// - size: a header over max_header_bytes or a field of 64 KiB or more is answered 431, a body
//   over max_body_bytes 413 (through `refuse`); every malformed or ambiguous message 400 (501
//   for an unknown transfer coding); each closes the connection (see request_reader.h).
// - count: at most max_connections open connections; one more is answered 503 and closed,
//   with a WARN line "http: too many open connections" at most every 10 s.
// - memory: request bodies being read share max_buffered_body_bytes and answers being written
//   share max_buffered_response_bytes; a request that would go past either is answered 503 and
//   its connection closed (a single request alone may always use more, so that a large answer
//   can still be served when the server is otherwise quiet).
// The request's context is cancelled when the client closes the connection while the handler
// runs (and always once the handler returned).
//
// Shutdown: stop accepting, close idle keep-alive connections at once, let requests in flight
// finish (their answer carries Connection: close), and wait for them until the deadline.
// All methods are safe to call from any thread; Shutdown may be called before Serve returns.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/context.h"
#include "core/error.h"
#include "http/response.h"

namespace tessary::http {

struct ServerOptions {
  // Listen address: "host:port", ":port" (all interfaces), "[::1]:port"; port 0 picks
  // a free port (see Server::Port). Default ":8080".
  std::string addr = ":8080";
  // The handler of every request. Required.
  Handler handler;
  // Time a client has to send a request's header, counted from the first byte wait. Default 5 s.
  std::chrono::milliseconds read_header_timeout{5000};
  // Time a client has to send a request's body once its header arrived. Default 30 s.
  std::chrono::milliseconds read_body_timeout{30000};
  // Time a keep-alive connection may wait for its next request. Default 60 s.
  std::chrono::milliseconds idle_timeout{60000};
  // Time writing one answer may take. Default 60 s.
  std::chrono::milliseconds write_timeout{60000};
  // Largest request header. Default 1 MiB.
  size_t max_header_bytes = size_t{1} << 20;
  // Largest request body. Default 10 MiB.
  size_t max_body_bytes = size_t{10} << 20;
  // Most open connections. 0 (default): half the soft limit on open files, between 64 and 4096.
  size_t max_connections = 0;
  // Bytes of request bodies buffered at once, all connections together. Default 32 MiB.
  size_t max_buffered_body_bytes = size_t{32} << 20;
  // Bytes of answers buffered at once, all connections together. Default 32 MiB.
  size_t max_buffered_response_bytes = size_t{32} << 20;
  // Writes the answer to a request refused before its handler ran (413 for a body over
  // max_body_bytes), so that an application can answer in its own format. Runs on an I/O thread
  // and must not block. Default (or when it writes nothing): the plain-text answer
  // Error(w, "413 Request Entity Too Large", 413).
  std::function<void(ResponseWriter&, const Request&, int code)> refuse;
  // Requests whose handler never blocks (answers from memory, such as embedded files or a
  // liveness probe): their handler runs on the I/O thread that read the request, without the
  // hand-off to the worker pool and back, and their context is not cancelled when the client
  // goes away. Called on an I/O thread; must not block. Default: none, every handler runs on
  // the pool.
  std::function<bool(const Request&)> runs_inline;
  // Threads running handlers. 0 (default): twice the number of CPUs, at least 4.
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

  // Binds and listens. Errors: `listen tcp :8080: bind: address already in use`,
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
  // Serves (Listen must have succeeded) until the server stops on its own or `ctx` ends, then
  // shuts down gracefully within `grace`; returns what Serve or Shutdown returned.
  Result<void> ServeUntil(const core::Context& ctx, std::chrono::steady_clock::duration grace);

  // Open connections (a gauge for metrics and tests).
  size_t OpenConnections() const;
  // The connection cap in effect (max_connections, or the default computed from the limit on
  // open files).
  size_t MaxConnections() const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace tessary::http
