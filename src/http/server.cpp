// The HTTP/1.1 server over Boost.Beast and Asio: one coroutine per connection, handlers on a
// worker pool. This is the only file of the project that includes Beast or Asio.
#include <utility>  // before Asio: boost/asio/awaitable.hpp uses std::exchange (Boost 1.74)

// GCC 12 reports a false -Wmismatched-new-delete on Asio's coroutine frames (its operator new
// and delete are a matching pair of class members).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "http/server.h"

#include <sys/resource.h>
#include <sys/socket.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_set>
#include <vector>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include <fmt/format.h>

#include "core/log.h"
#include "core/strings.h"
#include "http/byte_budget.h"
#include "http/conn_writer.h"
#include "http/request_reader.h"
#include "http/worker_pool.h"

namespace tessary::http {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;
using boost::system::error_code;

// Whether the server's io_context still takes completions. Pool threads post to it while holding
// `mu`, and the server says it is gone under the same lock before it stops and destroys the
// io_context: a post is either finished by then or never made.
struct Liveness {
  std::mutex mu;
  bool alive = true;

  bool Alive() {
    std::lock_guard lock(mu);
    return alive;
  }
  void End() {
    std::lock_guard lock(mu);
    alive = false;
  }
};

// Runs `fn` on the pool and completes on the awaiting coroutine's executor. When the server is
// gone by the time `fn` returns (a handler that outlived the shutdown deadline and the Server),
// the completion is kept until the process ends instead: its executor no longer exists.
template <class Token>
auto runOnPool(WorkerPool& pool, std::shared_ptr<Liveness> live, std::function<void()> fn,
               Token&& token) {
  return asio::async_initiate<Token, void()>(
      [&pool](auto handler, std::shared_ptr<Liveness> running, std::function<void()> job) {
        pool.Submit(
            [h = std::move(handler), live = std::move(running), fn = std::move(job)]() mutable {
              if (live->Alive()) fn();
              {
                std::lock_guard lock(live->mu);
                if (live->alive) {
                  auto ex = asio::get_associated_executor(h);
                  asio::post(ex, std::move(h));
                  return;
                }
              }
              KeepUntilExit(std::make_shared<decltype(h)>(std::move(h)));
            });
      },
      token, std::move(live), std::move(fn));
}

// Lets a warning through at most every 10 s, so that an attack cannot flood the log; the line
// carries how many were held back since the last one.
class LogLimiter {
 public:
  bool Allow(int64_t& heldBack) {
    std::lock_guard lock(mu_);
    ++count_;
    auto now = std::chrono::steady_clock::now();
    if (last_ && now - *last_ < std::chrono::seconds(10)) return false;
    heldBack = count_ - 1;
    count_ = 0;
    last_ = now;
    return true;
  }

 private:
  std::mutex mu_;
  int64_t count_ = 0;
  std::optional<std::chrono::steady_clock::time_point> last_;
};

std::string formatEndpoint(const tcp::endpoint& ep) {
  auto addr = ep.address();
  if (addr.is_v6()) {
    auto v6 = addr.to_v6();
    if (v6.is_v4_mapped()) {
      return fmt::format("{}:{}", asio::ip::make_address_v4(asio::ip::v4_mapped, v6).to_string(),
                         ep.port());
    }
    return fmt::format("[{}]:{}", v6.to_string(), ep.port());
  }
  return fmt::format("{}:{}", addr.to_string(), ep.port());
}

constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

size_t defaultMaxConnections() {
  rlimit rl{};
  if (::getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY) return 4096;
  return std::clamp<size_t>(static_cast<size_t>(rl.rlim_cur) / 2, 64, 4096);
}

// Bytes read from a socket at a time; also what an idle connection's buffer is shrunk back to.
constexpr size_t kReadChunk = 8192;

}  // namespace

// ---- Server -------------------------------------------------------------------------------------

struct Server::Impl {
  struct Conn {
    explicit Conn(tcp::socket s) : stream(std::move(s)) {}
    beast::tcp_stream stream;
    bool idle = true;  // waiting for (or reading) a request header; touched on its I/O thread only
  };

  explicit Impl(ServerOptions o)
      : opt(std::move(o)),
        iocs(makeContexts(opt.io_threads)),
        acceptStrand(asio::make_strand(*iocs.front())),
        pool(opt.workers > 0
                 ? opt.workers
                 : std::max(4, 2 * static_cast<int>(std::thread::hardware_concurrency()))),
        live(std::make_shared<Liveness>()),
        maxConns(opt.max_connections > 0 ? opt.max_connections : defaultMaxConnections()),
        bodyBudget(opt.max_buffered_body_bytes),
        responseBudget(opt.max_buffered_response_bytes) {}

  ~Impl() {
    live->End();
    workGuards.clear();
    for (auto& ioc : iocs) ioc->stop();
    for (auto& t : threads) {
      if (t.joinable()) t.join();
    }
  }

  // One io_context per I/O thread, each run by its thread alone: a connection lives on one of
  // them, so its steps never contend with another thread's (no strands, no shared queue).
  static std::vector<std::unique_ptr<asio::io_context>> makeContexts(int threads) {
    const int n =
        std::max(1, threads > 0 ? threads : static_cast<int>(std::thread::hardware_concurrency()));
    std::vector<std::unique_ptr<asio::io_context>> out;
    for (int i = 0; i < n; ++i) {
      out.push_back(std::make_unique<asio::io_context>(1));
      // A timer opens the context's reactor (its epoll and wake-up descriptors) now rather than
      // at its first connection, so that the server holds the same descriptors when idle.
      asio::steady_timer opened(*out.back());
    }
    return out;
  }
  // The context of the next accepted connection, in turn.
  asio::io_context& nextContext() { return *iocs[nextIoc++ % iocs.size()]; }

  ServerOptions opt;
  std::vector<std::unique_ptr<asio::io_context>> iocs;
  size_t nextIoc = 0;  // touched by the accept loop only
  asio::strand<asio::io_context::executor_type> acceptStrand;
  std::optional<tcp::acceptor> acceptor;
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> workGuards;
  std::vector<std::thread> threads;
  WorkerPool pool;
  std::shared_ptr<Liveness> live;

  std::atomic<bool> closing{false};
  std::mutex mu;
  std::condition_variable cv;
  bool listening = false;
  bool serving = false;
  bool shutdownStarted = false;
  std::unordered_set<std::shared_ptr<Conn>> conns;  // guarded by mu

  size_t maxConns;
  ByteBudget bodyBudget;
  ByteBudget responseBudget;
  LogLimiter capLog, bodyLog, responseLog;

  Result<void> Listen();
  asio::awaitable<void> AcceptLoop();
  void Refuse(tcp::socket sock, size_t open);
  class Connection;
  asio::awaitable<void> Session(std::shared_ptr<Conn> c);
  asio::awaitable<void> GuardedSession(std::shared_ptr<Conn> c);
  asio::awaitable<void> Answer(Conn& c, std::string_view head, std::string_view body,
                               error_code& ec);
  asio::awaitable<void> CloseAfterError(Conn& c, beast::flat_buffer& buf, std::string answer);
  std::string RefusalAnswer(const Request* head, int code);
  // The answer to a request the reader refused; nullopt when the connection just closes.
  std::optional<std::string> FailureAnswer(RequestReader& rd) {
    const ReadError& err = rd.error();
    if (err.status == 413) return RefusalAnswer(rd.Head(), 413);
    if (err.status != 0) return PlainAnswer(err.status, err.text);
    return std::nullopt;
  }
  void Forget(const std::shared_ptr<Conn>& c) {
    std::lock_guard lock(mu);
    conns.erase(c);
    cv.notify_all();
  }
};

Result<void> Server::Impl::Listen() {
  std::string addr = opt.addr;
  auto fail = [&](std::string msg) {
    return Fail(core::Error::New(fmt::format("listen tcp {}: {}", addr, msg)));
  };
  size_t colon = addr.rfind(':');
  if (colon == std::string::npos) return fail("address " + addr + ": missing port in address");
  std::string host = addr.substr(0, colon), port = addr.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string::npos) {
    return fail("address " + addr + ": too many colons in address");
  }
  unsigned long portNum = 0;
  if (port.empty()) {
    portNum = 0;
  } else if (port.find_first_not_of("0123456789") != std::string::npos || port.size() > 5 ||
             (portNum = std::stoul(port)) > 65535) {
    return fail("address " + port + ": invalid port");
  }

  tcp::endpoint ep;
  error_code ec;
  if (host.empty()) {
    ep = tcp::endpoint(tcp::v6(), static_cast<unsigned short>(portNum));
  } else {
    auto ip = asio::ip::make_address(host, ec);
    if (!ec) {
      ep = tcp::endpoint(ip, static_cast<unsigned short>(portNum));
    } else {
      tcp::resolver resolver(*iocs.front());
      auto results = resolver.resolve(host, "", ec);
      if (ec || results.empty()) {
        return fail(fmt::format("lookup {}: {}", host,
                                ec ? core::LowerFirstLetter(ec.message()) : "no such host"));
      }
      // A name that resolves to both families listens on its first IPv4 address.
      ep = results.begin()->endpoint();
      for (const auto& r : results) {
        if (r.endpoint().address().is_v4()) {
          ep = r.endpoint();
          break;
        }
      }
      ep.port(static_cast<unsigned short>(portNum));
    }
  }

  tcp::acceptor a(acceptStrand);
  a.open(ep.protocol(), ec);
  if (ec && host.empty()) {  // no IPv6: fall back to IPv4 on all interfaces
    ep = tcp::endpoint(tcp::v4(), static_cast<unsigned short>(portNum));
    ec.clear();
    a.open(ep.protocol(), ec);
  }
  if (ec) return fail("socket: " + core::LowerFirstLetter(ec.message()));
  if (ep.protocol() == tcp::v6() && host.empty()) a.set_option(asio::ip::v6_only(false), ec);
  a.set_option(asio::socket_base::reuse_address(true), ec);
  a.bind(ep, ec);
  if (ec) return fail("bind: " + core::LowerFirstLetter(ec.message()));
  a.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return fail("listen: " + core::LowerFirstLetter(ec.message()));
  acceptor.emplace(std::move(a));
  return {};
}

asio::awaitable<void> Server::Impl::AcceptLoop() {
  auto backoff = std::chrono::milliseconds(0);
  for (;;) {
    error_code ec;
    tcp::socket sock = co_await acceptor->async_accept(
        nextContext().get_executor(), asio::redirect_error(asio::use_awaitable, ec));
    if (closing.load()) co_return;
    if (ec) {
      if (ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor) co_return;
      // Temporary failures (out of descriptors): back off from 5 ms, doubling up to 1 s, and retry.
      backoff = backoff.count() == 0 ? std::chrono::milliseconds(5)
                                     : std::min(backoff * 2, std::chrono::milliseconds(1000));
      core::log::Error("http: accept error", {{"error", ec.message()}, {"retry_in", backoff}});
      asio::steady_timer t(acceptStrand, backoff);
      co_await t.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      continue;
    }
    backoff = std::chrono::milliseconds(0);
    auto c = std::make_shared<Conn>(std::move(sock));
    {
      std::unique_lock lock(mu);
      size_t open = conns.size();
      if (open >= maxConns) {
        lock.unlock();
        Refuse(std::move(c->stream.socket()), open);
        continue;
      }
      conns.insert(c);
    }
    c->stream.socket().set_option(tcp::no_delay(true), ec);
    auto ex = c->stream.get_executor();
    asio::co_spawn(ex, GuardedSession(c), asio::detached);
  }
}

// Over the connection cap: a short 503 written without waiting (a fresh socket's send buffer
// takes it), then close. The WARN line is written at most every 10 s, with the count since.
void Server::Impl::Refuse(tcp::socket sock, size_t open) {
  static const std::string answer =
      PlainAnswer(503, "503 Service Unavailable: too many connections");
  error_code ec;
  sock.non_blocking(true, ec);
  (void)sock.write_some(asio::buffer(answer), ec);
  sock.shutdown(tcp::socket::shutdown_both, ec);
  sock.close(ec);
  if (int64_t heldBack; capLog.Allow(heldBack)) {
    core::log::Warn("http: too many open connections", {{"open", static_cast<int64_t>(open)},
                                                        {"max", static_cast<int64_t>(maxConns)},
                                                        {"refused_since_last_warning", heldBack}});
  }
}

asio::awaitable<void> Server::Impl::Answer(Conn& c, std::string_view head, std::string_view body,
                                           error_code& ec) {
  std::array<asio::const_buffer, 2> out{asio::buffer(head), asio::buffer(body)};
  c.stream.expires_after(opt.write_timeout);
  co_await asio::async_write(c.stream, out, asio::redirect_error(asio::use_awaitable, ec));
}

// Sends an error answer, then closes without resetting: the client may still be sending (a body
// we refused), and closing with unread input would make the kernel send a reset that can destroy
// the answer before the client read it. So: stop sending, read and drop what still comes, close.
// The drop ends when the client has been silent for a second (a slow uploader that is still
// sending is waited for), after 4 MiB, or after 10 seconds in all.
asio::awaitable<void> Server::Impl::CloseAfterError(Conn& c, beast::flat_buffer& buf,
                                                    std::string answer) {
  constexpr auto kQuiet = std::chrono::seconds(1);
  constexpr auto kLongest = std::chrono::seconds(10);
  constexpr size_t kMostDropped = size_t{4} << 20;
  error_code ec;
  co_await Answer(c, answer, {}, ec);
  if (ec) co_return;
  c.stream.socket().shutdown(tcp::socket::shutdown_send, ec);
  const auto until = std::chrono::steady_clock::now() + kLongest;
  size_t dropped = 0;
  while (!ec && dropped < kMostDropped) {
    auto left = until - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) break;
    c.stream.expires_after(std::min<std::chrono::steady_clock::duration>(kQuiet, left));
    buf.clear();
    dropped += co_await c.stream.async_read_some(buf.prepare(kReadChunk),
                                                 asio::redirect_error(asio::use_awaitable, ec));
  }
}

std::string Server::Impl::RefusalAnswer(const Request* head, int code) {
  ConnWriter w(responseBudget);
  if (opt.refuse && head) {
    try {
      opt.refuse(w, *head, code);
    } catch (...) {
      w.Reset500();
    }
  }
  if (!w.Written() || w.Overflowed()) {
    ConnWriter plain(responseBudget);
    Error(plain, std::string(fmt::format("{} {}", code, StatusText(code))), code);
    bool ignored = false;
    return plain.Head(false, true, ignored) + std::string(plain.Body());
  }
  bool ignored = false;
  return w.Head(head && head->Method() == "HEAD", true, ignored) +
         (head && head->Method() == "HEAD" ? std::string() : std::string(w.Body()));
}

// One connection's requests, one after another, in steps: wait for the next request, read its
// header, read its body, run the handler, send the answer. Each step returns whether the
// connection stays open; a step that ends it has already sent whatever answer it owes.
class Server::Impl::Connection {
 public:
  Connection(Impl& srv, std::shared_ptr<Conn> c)
      : srv_(srv),
        c_(std::move(c)),
        stream_(c_->stream),
        limits_{.max_header_bytes = srv.opt.max_header_bytes,
                .max_body_bytes = srv.opt.max_body_bytes} {
    error_code ec;
    auto ep = stream_.socket().remote_endpoint(ec);
    if (!ec) remote_ = formatEndpoint(ep);
  }

  asio::awaitable<void> Run() {
    bool first = true;
    bool open = true;
    while (open) {
      open = co_await WaitForRequest(first);
      first = false;
      if (!open) break;
      RequestReader rd(limits_);
      open = co_await ReadHeader(rd);
      if (!open) break;
      Charge bodyCharge(srv_.bodyBudget);
      open = co_await ReadBody(rd, bodyCharge);
      if (!open) break;
      open = co_await Serve(rd, bodyCharge);
    }
    error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream_.socket().close(ignored);
    srv_.Forget(c_);
  }

 private:
  std::string_view Buffered() const {
    return std::string_view(static_cast<const char*>(buf_.data().data()), buf_.size());
  }

  // Reads more into the buffer under the deadline set before; false when the connection is done
  // (time out, reset, shutdown). An end of stream is passed to the reader.
  asio::awaitable<bool> ReadMore(RequestReader& rd) {
    error_code ec;
    size_t n = co_await stream_.async_read_some(buf_.prepare(kReadChunk),
                                                asio::redirect_error(asio::use_awaitable, ec));
    buf_.commit(n);
    if (ec == asio::error::eof) {
      rd.PutEof();
      co_return true;
    }
    co_return !ec;
  }

  // Between requests an idle connection keeps no buffer and waits at most idle_timeout for the
  // first byte of the next one (bytes already buffered are a pipelined request).
  asio::awaitable<bool> WaitForRequest(bool first) {
    c_->idle = true;
    if (srv_.closing.load()) co_return false;
    if (first || buf_.size() > 0) co_return true;
    buf_.shrink_to_fit();
    asio::steady_timer idle(stream_.get_executor(), srv_.opt.idle_timeout);
    idle.async_wait([c = c_](error_code e) {
      if (!e) c->stream.socket().cancel(e);
    });
    error_code ec;
    co_await stream_.socket().async_wait(tcp::socket::wait_read,
                                         asio::redirect_error(asio::use_awaitable, ec));
    idle.cancel();
    co_return !ec && !srv_.closing.load();
  }

  // Answers a request the reader refused, when an answer is owed; the connection ends after it.
  asio::awaitable<void> Refused(RequestReader& rd) {
    if (auto answer = srv_.FailureAnswer(rd)) {
      co_await srv_.CloseAfterError(*c_, buf_, std::move(*answer));
    }
  }

  // The header, within read_header_timeout.
  asio::awaitable<bool> ReadHeader(RequestReader& rd) {
    stream_.expires_after(srv_.opt.read_header_timeout);
    for (;;) {
      if (buf_.size() > 0) buf_.consume(rd.Put(Buffered()));
      if (rd.state() != RequestReader::State::kHeader) break;
      const bool more = co_await ReadMore(rd);
      if (!more) co_return false;
    }
    if (rd.state() == RequestReader::State::kFailed) {
      co_await Refused(rd);
      co_return false;
    }
    c_->idle = false;
    co_return true;
  }

  // The body, within read_body_timeout and the budget of buffered bodies: a declared length is
  // charged at once (and "100 Continue" sent only when it fits), a chunked body as it grows.
  asio::awaitable<bool> ReadBody(RequestReader& rd, Charge& charge) {
    if (rd.state() != RequestReader::State::kBody) {
      stream_.expires_never();
      co_return true;
    }
    std::string& body = rd.Body();
    bool refused = false;
    if (auto cl = rd.ContentLength()) {
      refused = !charge.Grow(*cl);
      if (!refused) body.reserve(*cl);
    }
    if (!refused && rd.ExpectsContinue()) {
      error_code ec;
      co_await srv_.Answer(*c_, kContinue, {}, ec);
      if (ec) co_return false;
    }
    stream_.expires_after(srv_.opt.read_body_timeout);
    while (!refused) {
      if (buf_.size() > 0) {
        if (!rd.ContentLength()) {  // chunked: charge before the body grows
          size_t need = body.size() + buf_.size();
          if (need > body.capacity()) {
            size_t want = std::max(need, std::min(2 * body.capacity(), srv_.opt.max_body_bytes));
            if (!(refused = !charge.Grow(want))) body.reserve(want);
          }
          if (refused) break;
        }
        buf_.consume(rd.Put(Buffered()));
        if (rd.state() == RequestReader::State::kBody && buf_.size() > 2 * kReadChunk) {
          // A chunk header that never ends.
          co_await srv_.CloseAfterError(*c_, buf_, PlainAnswer(400, "400 Bad Request"));
          co_return false;
        }
      }
      if (rd.state() != RequestReader::State::kBody) break;
      const bool more = co_await ReadMore(rd);
      if (!more) co_return false;
    }
    if (refused) {
      if (int64_t heldBack; srv_.bodyLog.Allow(heldBack)) {
        core::log::Warn("http: request body refused, buffered bodies at their limit",
                        {{"remote_addr", remote_}, {"refused_since_last_warning", heldBack}});
      }
      co_await srv_.CloseAfterError(
          *c_, buf_, PlainAnswer(503, "503 Service Unavailable: too many request bodies"));
      co_return false;
    }
    if (rd.state() == RequestReader::State::kFailed) {
      co_await Refused(rd);
      co_return false;
    }
    stream_.expires_never();
    co_return true;
  }

  // Runs the handler, guarded: a throw is logged and answered 500, and closes the connection.
  void Handle(ConnWriter& w, Request& req, bool& keepAlive) {
    auto panic = [&](std::string_view what) {
      core::log::Error("http: panic serving", {{"remote_addr", remote_},
                                               {"method", req.Method()},
                                               {"path", req.Path()},
                                               {"error", what}});
      w.Reset500();
      keepAlive = false;
    };
    try {
      srv_.opt.handler(w, req);
    } catch (const std::exception& e) {
      panic(e.what());
    } catch (...) {
      panic("unknown exception");
    }
  }

  // Runs the handler inline or on the pool; on the pool, the request's context ends when the
  // client goes away meanwhile: a readable socket with nothing to read is a closed one (a
  // pipelined next request ends the watch).
  asio::awaitable<void> Dispatch(ConnWriter& w, Request& req, bool& keepAlive) {
    core::Context ctx = srv_.opt.base_context.WithCancel();
    req.SetContext(ctx);
    auto serve = [&] {
      Handle(w, req, keepAlive);
      ctx.Cancel();
    };
    if (srv_.opt.runs_inline && srv_.opt.runs_inline(req)) {
      serve();
      co_return;
    }
    stream_.socket().async_wait(tcp::socket::wait_read, [c = c_, ctx](error_code e) {
      if (e) return;
      char ch;
      ssize_t n = ::recv(c->stream.socket().native_handle(), &ch, 1, MSG_PEEK | MSG_DONTWAIT);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        ctx.Cancel();
      }
    });
    co_await runOnPool(srv_.pool, srv_.live, serve, asio::use_awaitable);
    error_code ec;
    stream_.socket().cancel(ec);  // ends the watch above
  }

  // The request read, handled and answered; false when the connection ends after it.
  asio::awaitable<bool> Serve(RequestReader& rd, Charge& bodyCharge) {
    Request req = rd.TakeRequest();
    req.SetRemoteAddr(remote_);
    std::string method = req.Method();
    bool keepAlive = rd.KeepAlive();
    ConnWriter w(srv_.responseBudget);
    co_await Dispatch(w, req, keepAlive);
    std::string path = req.Path();
    req = Request();
    bodyCharge.Release();
    const bool open = co_await Reply(w, method, path, keepAlive);
    co_return open;
  }

  // Sends the handler's answer, or a 503 when it did not fit in the budget of buffered answers.
  asio::awaitable<bool> Reply(ConnWriter& w, const std::string& method, const std::string& path,
                              bool keepAlive) {
    if (w.Overflowed()) {
      if (int64_t heldBack; srv_.responseLog.Allow(heldBack)) {
        core::log::Warn("http: answer refused, buffered answers at their limit",
                        {{"remote_addr", remote_},
                         {"method", method},
                         {"path", path},
                         {"refused_since_last_warning", heldBack}});
      }
      co_await srv_.CloseAfterError(*c_, buf_,
                                    PlainAnswer(503, "503 Service Unavailable: too many answers"));
      co_return false;
    }
    bool isHead = method == "HEAD";
    bool closeAfter = false;
    bool closeNow = !keepAlive || srv_.closing.load();
    std::string head = w.Head(isHead, closeNow, closeAfter);
    error_code ec;
    co_await srv_.Answer(*c_, head, isHead ? std::string_view() : std::string_view(w.Body()), ec);
    stream_.expires_never();
    co_return !ec && !closeNow && !closeAfter;
  }

  Impl& srv_;
  std::shared_ptr<Conn> c_;
  beast::tcp_stream& stream_;
  const ReadLimits limits_;
  beast::flat_buffer buf_;
  std::string remote_;
};

asio::awaitable<void> Server::Impl::Session(std::shared_ptr<Conn> c) {
  Connection conn(*this, std::move(c));
  co_await conn.Run();
}

// An exception leaving a detached coroutine would end the process from io_context::run; none is
// expected (every I/O uses error codes, the reader never throws, handlers run guarded), but an
// allocation failure must not take the server down: the connection is dropped instead.
asio::awaitable<void> Server::Impl::GuardedSession(std::shared_ptr<Conn> c) {
  try {
    co_await Session(c);
  } catch (const std::exception& e) {
    core::log::Error("http: connection failed", {{"error", e.what()}});
    error_code ignored;
    c->stream.socket().close(ignored);
    Forget(c);
  }
}

Server::Server(ServerOptions options) : impl_(std::make_shared<Impl>(std::move(options))) {}

Server::~Server() {
  {
    std::unique_lock lock(impl_->mu);
    bool started = impl_->shutdownStarted;
    lock.unlock();
    if (!started) (void)Shutdown(std::chrono::milliseconds(200));
  }
  bool stuck;
  {
    std::lock_guard lock(impl_->mu);
    stuck = !impl_->conns.empty();
  }
  if (stuck) {
    // A handler is still running past the shutdown deadline: its connection references the
    // io_context, so the state is left alive (the process is on its way out).
    impl_->live->End();
    KeepUntilExit(impl_);
  }
}

Result<void> Server::Listen() {
  std::lock_guard lock(impl_->mu);
  if (impl_->listening) return {};
  if (auto st = impl_->Listen(); !st) return st;
  impl_->listening = true;
  return {};
}

uint16_t Server::Port() const {
  std::lock_guard lock(impl_->mu);
  if (!impl_->acceptor) return 0;
  error_code ec;
  auto ep = impl_->acceptor->local_endpoint(ec);
  return ec ? 0 : ep.port();
}

Result<void> Server::Serve() {
  if (!impl_->opt.handler) return Fail(core::Error::New("http: Server has no handler"));
  if (auto st = Listen(); !st) return st;
  Impl& s = *impl_;
  {
    std::lock_guard lock(s.mu);
    if (s.shutdownStarted) return {};
    if (s.serving) return Fail(core::Error::New("http: Server is already serving"));
    s.serving = true;
    for (auto& ioc : s.iocs) s.workGuards.emplace_back(ioc->get_executor());
    asio::co_spawn(s.acceptStrand, s.AcceptLoop(), asio::detached);
    for (auto& ioc : s.iocs) s.threads.emplace_back([c = ioc.get()] { c->run(); });
  }
  std::unique_lock lock(s.mu);
  s.cv.wait(lock, [&] { return s.shutdownStarted; });
  return {};
}

Result<void> Server::Shutdown(const core::Context& ctx) {
  Impl& s = *impl_;
  s.closing.store(true);
  std::vector<std::shared_ptr<Impl::Conn>> conns;
  bool serving;
  {
    std::lock_guard lock(s.mu);
    s.shutdownStarted = true;
    serving = s.serving;
    conns.assign(s.conns.begin(), s.conns.end());
  }
  s.cv.notify_all();
  if (serving) {
    // The acceptor belongs to its strand while the accept loop runs.
    std::promise<void> closed;
    asio::post(s.acceptStrand, [&s, &closed] {
      error_code ec;
      if (s.acceptor) s.acceptor->close(ec);
      closed.set_value();
    });
    closed.get_future().wait();
  } else if (s.acceptor) {
    error_code ec;
    s.acceptor->close(ec);
  }
  // Close the idle connections now; busy ones close after their answer (Connection: close).
  for (auto& c : conns) {
    asio::post(c->stream.get_executor(), [c] {
      if (c->idle) {
        error_code ec;
        c->stream.socket().shutdown(tcp::socket::shutdown_both, ec);
        c->stream.socket().close(ec);
      }
    });
  }
  std::unique_lock lock(s.mu);
  auto pollEvery = std::chrono::milliseconds(1);
  while (!s.conns.empty()) {
    if (auto err = ctx.Err()) return Fail(*err);
    auto wait = pollEvery;
    if (auto dl = ctx.Deadline()) {
      auto left = *dl - core::Context::Clock::now();
      if (left <= core::Context::Clock::duration::zero()) {
        return Fail(core::Error(core::ErrDeadlineExceeded));
      }
      wait = std::min(wait, std::chrono::duration_cast<std::chrono::milliseconds>(left) +
                                std::chrono::milliseconds(1));
    }
    s.cv.wait_for(lock, wait);
    pollEvery = std::min(pollEvery * 2, std::chrono::milliseconds(50));
  }
  return {};
}

size_t Server::OpenConnections() const {
  std::lock_guard lock(impl_->mu);
  return impl_->conns.size();
}

size_t Server::MaxConnections() const { return impl_->maxConns; }

Result<void> Server::Shutdown(std::chrono::steady_clock::duration timeout) {
  return Shutdown(core::Context::Background().WithTimeout(timeout));
}

Result<void> Server::ServeUntil(const core::Context& ctx,
                                std::chrono::steady_clock::duration grace) {
  std::promise<Result<void>> served;
  auto done = served.get_future();
  std::jthread serving([&] { served.set_value(Serve()); });
  // Whichever comes first: the server stops on its own, or the context ends.
  while (done.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
    if (ctx.WaitFor(std::chrono::milliseconds(100))) {
      auto shut = Shutdown(grace);
      done.wait();
      return shut;
    }
  }
  return done.get();
}

}  // namespace tessary::http
