// The server on loopback: keep-alive, HEAD, 404/405, Range and 304, the read-header time-out,
// graceful shutdown; hostile clients (malformed and ambiguous framing, oversized bodies, slow and
// idle connections, too many connections, budgets of buffered bytes), cancellation when the
// client goes away, descriptors after many connections; and the client against it.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <thread>
#include <vector>

#include "embed/static_fs.h"
#include "http/byte_budget.h"
#include "http/client.h"
#include "http/conn_writer.h"
#include "http/fs.h"
#include "http/mux.h"
#include "http/serve_content.h"
#include "http/server.h"

namespace tessary::http {
namespace {

using namespace std::chrono_literals;

// A raw HTTP/1.1 connection, so the test sees exactly what goes over the wire.
class RawConn {
 public:
  // rcvbuf > 0 shrinks the receive buffer (a client that reads slowly fills it soon).
  explicit RawConn(uint16_t port, int rcvbuf = 0) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (rcvbuf > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    SetRecvTimeout(10s);
  }
  ~RawConn() { Close(); }
  RawConn(const RawConn&) = delete;
  RawConn& operator=(const RawConn&) = delete;
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int fd() const { return fd_; }
  void SetRecvTimeout(std::chrono::milliseconds d) {
    timeval tv{static_cast<time_t>(d.count() / 1000),
               static_cast<suseconds_t>(d.count() % 1000 * 1000)};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  void Send(std::string_view s) {
    ASSERT_EQ(::send(fd_, s.data(), s.size(), MSG_NOSIGNAL), (ssize_t)s.size());
  }

  struct Response {
    int status = 0;
    HeaderMap headers;
    std::string body;
  };
  // Reads one response; the body by Content-Length (none for HEAD and 304).
  std::optional<Response> Read(bool head = false) {
    size_t end;
    while ((end = buf_.find("\r\n\r\n")) == std::string::npos) {
      if (!fill()) return std::nullopt;
    }
    Response r;
    std::string_view hdr(buf_.data(), end);
    r.status = std::stoi(std::string(hdr.substr(9, 3)));
    size_t pos = hdr.find("\r\n");
    while (pos != std::string_view::npos && pos < hdr.size()) {
      size_t next = hdr.find("\r\n", pos + 2);
      std::string_view line = hdr.substr(
          pos + 2, next == std::string_view::npos ? std::string_view::npos : next - pos - 2);
      size_t colon = line.find(':');
      if (colon != std::string_view::npos) {
        r.headers.Add(std::string(line.substr(0, colon)), std::string(line.substr(colon + 2)));
      }
      pos = next;
    }
    buf_.erase(0, end + 4);
    size_t len = 0;
    if (!head && r.status != 304 && r.headers.Has("Content-Length")) {
      len = std::stoul(r.headers.Get("Content-Length"));
    }
    while (buf_.size() < len) {
      if (!fill()) return std::nullopt;
    }
    r.body = buf_.substr(0, len);
    buf_.erase(0, len);
    return r;
  }
  // True when the server closed the connection (EOF) before the receive time-out.
  bool ClosedByPeer() {
    char c;
    ssize_t n = ::recv(fd_, &c, 1, 0);
    return n == 0 || (n < 0 && errno == ECONNRESET);
  }

 private:
  bool fill() {
    char tmp[65536];
    ssize_t n = ::recv(fd_, tmp, sizeof tmp, 0);
    if (n <= 0) return false;
    buf_.append(tmp, static_cast<size_t>(n));
    return true;
  }
  int fd_;
  std::string buf_;
};

// A server on a free loopback port, serving in a background thread.
class Running {
 public:
  explicit Running(Handler h, ServerOptions opt = {}) {
    opt.addr = "127.0.0.1:0";
    opt.handler = std::move(h);
    server_ = std::make_unique<Server>(std::move(opt));
    auto st = server_->Listen();
    EXPECT_TRUE(st) << (st ? "" : st.error().Message());
    thread_ = std::thread([this] { served_ = server_->Serve(); });
  }
  ~Running() {
    if (!shut_) (void)Shutdown(5s);
  }
  Result<void> Shutdown(std::chrono::milliseconds d) {
    shut_ = true;
    auto st = server_->Shutdown(d);
    thread_.join();
    EXPECT_TRUE(served_);
    return st;
  }
  uint16_t Port() const { return server_->Port(); }
  Server& server() { return *server_; }

 private:
  std::unique_ptr<Server> server_;
  std::thread thread_;
  Result<void> served_;
  bool shut_ = false;
};

// Counts the /slow requests whose handler began, so tests can wait for one to be in flight.
std::atomic<int> slowStarted{0};

void waitForSlowHandler(int before) {
  for (int i = 0; i < 1000 && slowStarted.load() == before; ++i) std::this_thread::sleep_for(5ms);
  ASSERT_GT(slowStarted.load(), before);
}

Mux& appMux() {
  static Mux* mux = [] {
    auto* m = new Mux;
    m->Handle("GET /static/", FileServer(embed::static_fs()));
    m->Handle("GET /hello", [](ResponseWriter& w, Request& r) {
      w.Header().Set("Content-Type", "text/plain; charset=utf-8");
      w.Write("hello " + r.RemoteAddr().substr(0, 10) + " " + r.Query().Get("n"));
    });
    m->Handle("POST /echo", [](ResponseWriter& w, Request& r) {
      w.Write(r.FormValue("a") + "|" + std::to_string(r.Body().size()));
    });
    m->Handle("GET /file", [](ResponseWriter& w, Request& r) {
      std::string path =
          std::string(std::getenv("TESSARY_BINARY_DIR") ? std::getenv("TESSARY_BINARY_DIR")
                                                        : "/tmp") +
          "/server_test_file.txt";
      { std::ofstream(path) << "0123456789"; }
      // A fixed modification time: rewriting the file must not move it across a second.
      const timespec times[2] = {{1'700'000'000, 0}, {1'700'000'000, 0}};
      ::utimensat(AT_FDCWD, path.c_str(), times, 0);
      int fd = ::open(path.c_str(), O_RDONLY);
      auto fc = FileContent::FromFd(fd);
      ServeContent(w, r, "file.txt", fc->ModTime(), *fc);
      ::close(fd);
    });
    m->Handle("GET /throw", [](ResponseWriter& w, Request&) {
      w.Write("partial");
      throw std::runtime_error("boom");
    });
    m->Handle("GET /slow", [](ResponseWriter& w, Request& r) {
      slowStarted++;
      std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(r.Query().Get("ms"))));
      w.Write("slow done");
    });
    return m;
  }();
  return *mux;
}

TEST(Server, KeepAliveHeadErrorsRangeAnd304) {
  Running srv(appMux().AsHandler());
  RawConn c(srv.Port());
  // Several requests on one connection (keep-alive), pipelined as well.
  c.Send("GET /hello?n=1 HTTP/1.1\r\nHost: x\r\n\r\nGET /hello?n=2 HTTP/1.1\r\nHost: x\r\n\r\n");
  auto r1 = c.Read(), r2 = c.Read();
  ASSERT_TRUE(r1 && r2);
  EXPECT_EQ(r1->status, 200);
  EXPECT_EQ(r1->body, "hello 127.0.0.1: 1");
  EXPECT_EQ(r2->body, "hello 127.0.0.1: 2");
  EXPECT_TRUE(r1->headers.Has("Date"));

  // HEAD: the GET answer's headers, no body.
  c.Send("HEAD /static/htmx.js HTTP/1.1\r\nHost: x\r\n\r\n");
  auto head = c.Read(/*head=*/true);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->headers.Get("Content-Type"), "text/javascript; charset=utf-8");
  EXPECT_EQ(head->headers.Get("Content-Length"),
            std::to_string(embed::static_fs().ReadFile("static/htmx.js")->size()));
  EXPECT_FALSE(head->headers.Has("Last-Modified"));
  EXPECT_FALSE(head->headers.Has("Cache-Control"));

  // 404 and 405, plain text.
  c.Send(
      "GET /nope HTTP/1.1\r\nHost: x\r\n\r\nPOST /hello HTTP/1.1\r\nHost: x\r\nContent-Length: "
      "0\r\n\r\n");
  auto nf = c.Read(), na = c.Read();
  ASSERT_TRUE(nf && na);
  EXPECT_EQ(nf->status, 404);
  EXPECT_EQ(nf->body, "404 page not found\n");
  EXPECT_EQ(nf->headers.Get("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(na->status, 405);
  EXPECT_EQ(na->body, "Method Not Allowed\n");
  EXPECT_EQ(na->headers.Get("Allow"), "GET, HEAD");

  // Range on an embedded static file.
  c.Send("GET /static/htmx-LICENSE.txt HTTP/1.1\r\nHost: x\r\nRange: bytes=0-3\r\n\r\n");
  auto rg = c.Read();
  ASSERT_TRUE(rg);
  EXPECT_EQ(rg->status, 206);
  EXPECT_EQ(rg->body, embed::static_fs().ReadFile("static/htmx-LICENSE.txt")->substr(0, 4));
  EXPECT_EQ(rg->headers.Get("Accept-Ranges"), "bytes");

  // 304 on a file with a modification time.
  c.Send("GET /file HTTP/1.1\r\nHost: x\r\n\r\n");
  auto f = c.Read();
  ASSERT_TRUE(f);
  EXPECT_EQ(f->status, 200);
  std::string lm = f->headers.Get("Last-Modified");
  ASSERT_FALSE(lm.empty());
  c.Send("GET /file HTTP/1.1\r\nHost: x\r\nIf-Modified-Since: " + lm + "\r\n\r\n");
  auto nm = c.Read();
  ASSERT_TRUE(nm);
  EXPECT_EQ(nm->status, 304);

  // A form post with a body; then a handler that throws answers 500 and closes.
  c.Send(
      "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\n"
      "Content-Length: 7\r\n\r\na=b+c&d");
  auto e = c.Read();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->body, "b c|7");
  c.Send("GET /throw HTTP/1.1\r\nHost: x\r\n\r\n");
  auto t = c.Read();
  ASSERT_TRUE(t);
  EXPECT_EQ(t->status, 500);
  EXPECT_EQ(t->body, "Internal Server Error\n");
  EXPECT_TRUE(c.ClosedByPeer());

  // The server is still there; a malformed request gets 400.
  RawConn bad(srv.Port());
  bad.Send("GET /a%zz HTTP/1.1\r\nHost: x\r\n\r\n");
  auto b = bad.Read();
  ASSERT_TRUE(b);
  EXPECT_EQ(b->status, 400);
}

TEST(Server, ReadHeaderTimeoutCutsOffSlowClient) {
  Running srv(appMux().AsHandler());
  RawConn c(srv.Port());
  c.Send("GET /hello HTTP/1.1\r\nHost: x\r\n");  // never finishes its header
  c.SetRecvTimeout(2s);
  EXPECT_FALSE(c.ClosedByPeer());  // still open after 2 s
  c.SetRecvTimeout(8s);
  EXPECT_TRUE(c.ClosedByPeer());  // cut off at 5 s
}

TEST(Server, GracefulShutdown) {
  Running srv(appMux().AsHandler());
  RawConn idle(srv.Port());
  idle.Send("GET /hello HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_TRUE(idle.Read());  // now an idle keep-alive connection

  RawConn busy(srv.Port());
  int before = slowStarted.load();
  busy.Send("GET /slow?ms=700 HTTP/1.1\r\nHost: x\r\n\r\n");
  waitForSlowHandler(before);  // the handler is running
  auto st = srv.Shutdown(5s);
  EXPECT_TRUE(st) << (st ? "" : st.error().Message());
  auto r = busy.Read();  // the request in flight finished
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "slow done");
  EXPECT_EQ(r->headers.Get("Connection"), "close");
  EXPECT_TRUE(idle.ClosedByPeer());
}

TEST(Server, ShutdownDeadlineAndListenErrors) {
  Running srv(appMux().AsHandler());
  RawConn busy(srv.Port());
  int before = slowStarted.load();
  busy.Send("GET /slow?ms=1500 HTTP/1.1\r\nHost: x\r\n\r\n");
  waitForSlowHandler(before);
  auto st = srv.Shutdown(100ms);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "context deadline exceeded");
  EXPECT_TRUE(st.error().Is(core::ErrDeadlineExceeded));

  Running other(appMux().AsHandler());
  std::string addr = "127.0.0.1:" + std::to_string(other.Port());
  Server clash({.addr = addr, .handler = appMux().AsHandler()});
  auto ls = clash.Listen();
  ASSERT_FALSE(ls);
  EXPECT_EQ(ls.error().Message(), "listen tcp " + addr + ": bind: address already in use");
  Server noPort({.addr = "nonsense", .handler = appMux().AsHandler()});
  EXPECT_EQ(noPort.Listen().error().Message(),
            "listen tcp nonsense: address nonsense: missing port in address");
}

// Polls `pred` for up to 20 s (a bound on a hang, not a timing expectation).
template <class Pred>
bool eventually(Pred pred) {
  for (int i = 0; i < 2000; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return pred();
}

size_t openDescriptors() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// Every request the server cannot or must not read as one unambiguous message is answered with
// an error and the connection closed, so that bytes after it are never served as a request of
// their own (request smuggling).
TEST(Server, MalformedAndAmbiguousRequestsAreRefusedAndClosed) {
  Running srv(appMux().AsHandler());
  const std::string next = "GET /hello HTTP/1.1\r\nHost: x\r\n\r\n";
  auto field = [](std::string name, size_t n) {
    return "GET /hello HTTP/1.1\r\nHost: x\r\n" + name + ": " + std::string(n, 'a') + "\r\n\r\n";
  };
  std::string manyFields = "GET /hello HTTP/1.1\r\nHost: x\r\n";
  for (int i = 0; i < 20; ++i)
    manyFields += "X-F" + std::to_string(i) + ": " + std::string(60000, 'b') + "\r\n";
  manyFields += "\r\n";
  std::string bigHeader = "GET /hello HTTP/1.1\r\nHost: x\r\n";  // read in many pieces
  for (int i = 0; i < 3; ++i) {
    bigHeader += "X-F" + std::to_string(i) + ": " + std::string(60000, 'c') + "\r\n";
  }
  bigHeader += "\r\n";
  struct Case {
    std::string name;
    std::string bytes;
    int status;
    bool closed;
  };
  const Case cases[] = {
      {"field value of 65534 bytes", field("X-Big", 65534), 431, true},
      {"field value of 65533 bytes", field("X-Big", 65533), 200, false},
      {"field name of 65534 bytes",
       "GET /hello HTTP/1.1\r\nHost: x\r\n" + std::string(65534, 'N') + ": v\r\n\r\n", 431, true},
      {"header over 1 MiB in fields under the field limit", manyFields, 431, true},
      {"header of 180 KB in fields under the field limit", bigHeader, 200, false},
      {"Transfer-Encoding identity",
       "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: identity\r\n\r\n" + next, 501, true},
      {"Transfer-Encoding xchunked",
       "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: xchunked\r\n\r\n" + next, 501, true},
      {"Transfer-Encoding gzip",
       "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\n\r\n" + next, 501, true},
      {"Transfer-Encoding identity, chunked",
       "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: identity, chunked\r\n\r\n0\r\n\r\n" +
           next,
       501, true},
      {"Transfer-Encoding chunked twice",
       "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: "
       "chunked\r\n\r\n0\r\n\r\n" +
           next,
       400, true},
      {"Transfer-Encoding and Content-Length",
       "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nContent-Length: "
       "3\r\n\r\n0\r\n\r\n" +
           next,
       400, true},
      {"Content-Length and Transfer-Encoding",
       "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nTransfer-Encoding: "
       "chunked\r\n\r\n0\r\n\r\n" +
           next,
       400, true},
      {"Transfer-Encoding on HTTP/1.0",
       "POST /echo HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 400, true},
      {"two Content-Length values",
       "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\nabcd" +
           next,
       400, true},
      {"Content-Length not a number",
       "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 3x\r\n\r\nabc" + next, 400, true},
      {"bad chunk size",
       "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: "
       "chunked\r\n\r\nzz\r\nabc\r\n0\r\n\r\n" +
           next,
       400, true},
      {"chunk longer than its size",
       "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nabc\r\n0\r\n\r\n" +
           next,
       400, true},
      {"no Host on HTTP/1.1", "GET /hello HTTP/1.1\r\n\r\n" + next, 400, true},
      {"two Host fields", "GET /hello HTTP/1.1\r\nHost: x\r\nHost: y\r\n\r\n" + next, 400, true},
      {"no Host on HTTP/1.0", "GET /hello HTTP/1.0\r\n\r\n", 200, true},
      {"HTTP/2.0 request line", "GET /hello HTTP/2.0\r\nHost: x\r\n\r\n", 400, true},
      {"binary garbage", std::string("\x00\x01\x02\r\n\r\n", 7), 400, true},
      {"chunked body, well-formed",
       "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Type: "
       "application/x-www-form-urlencoded\r\nTransfer-Encoding: "
       "chunked\r\n\r\n3\r\na=b\r\n0\r\n\r\n",
       200, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawConn conn(srv.Port());
    conn.Send(c.bytes);
    auto r = conn.Read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status) << r->body;
    if (c.closed) {
      EXPECT_TRUE(conn.ClosedByPeer());  // and nothing after the first request was answered
    } else {
      conn.Send(next);
      auto again = conn.Read();
      ASSERT_TRUE(again);
      EXPECT_EQ(again->status, 200);
    }
  }

  // Ten thousand ranges in one header: answered with the whole file.
  std::string range = "bytes=0-0";
  for (int i = 1; i < 10000; ++i) range += ",0-0";
  RawConn conn(srv.Port());
  conn.Send("GET /static/htmx.js HTTP/1.1\r\nHost: x\r\nRange: " + range + "\r\n\r\n");
  auto r = conn.Read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body.size(), embed::static_fs().ReadFile("static/htmx.js")->size());
}

// A body over the limit, declared or chunked, is 413; the application decides the format (here a
// JSON document under /api/, the plain-text default elsewhere). The answer arrives even though
// the client is still sending the body it was refused.
TEST(Server, OversizedBodyIs413) {
  ServerOptions opt;
  opt.refuse = [](ResponseWriter& w, const Request& r, int code) {
    if (!r.Path().starts_with("/api/")) return;
    w.Header().Set("Content-Type", "application/problem+json");
    w.WriteHeader(code);
    w.Write("{\"code\":\"payload-too-large\",\"status\":413}\n");
  };
  Running srv(appMux().AsHandler(), opt);
  const std::string someBody(64 * 1024, 'x');
  struct Case {
    std::string head;
    std::string contentType;
    std::string body;
  };
  const Case cases[] = {
      {"POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 10485761\r\n\r\n",
       "text/plain; charset=utf-8", "413 Request Entity Too Large\n"},
      {"POST /api/tokens HTTP/1.1\r\nHost: x\r\nContent-Length: 20000000\r\n\r\n",
       "application/problem+json", "{\"code\":\"payload-too-large\",\"status\":413}\n"},
      {"POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nA00001\r\n",
       "text/plain; charset=utf-8", "413 Request Entity Too Large\n"},
      {"POST /api/x HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n800000\r\n" +
           std::string(0x800000, 'y') + "\r\n200001\r\n",
       "application/problem+json", "{\"code\":\"payload-too-large\",\"status\":413}\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.head.substr(0, 30));
    RawConn conn(srv.Port());
    conn.Send(c.head + someBody);
    auto r = conn.Read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 413);
    EXPECT_EQ(r->headers.Get("Content-Type"), c.contentType);
    EXPECT_EQ(r->body, c.body);
    EXPECT_TRUE(conn.ClosedByPeer());
  }
  // Exactly at the limit is fine.
  RawConn conn(srv.Port());
  conn.Send("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 10485760\r\n\r\n" +
            std::string(10485760, 'z'));
  auto r = conn.Read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "|10485760");
}

// A client still sending the body the server refused (a slow upload) keeps its connection while
// the rest arrives, so that closing cannot reset the answer away before the client reads it.
TEST(Server, RefusedBodyIsDroppedWhileTheClientKeepsSending) {
  Running srv(appMux().AsHandler(), {});
  RawConn conn(srv.Port());
  conn.Send("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 10485761\r\n\r\n");
  const std::string piece(16 * 1024, 'x');
  for (int i = 0; i < 8; ++i) {  // 2 s in all, never a second without data
    std::this_thread::sleep_for(250ms);
    conn.Send(piece);
  }
  auto r = conn.Read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 413);
  EXPECT_TRUE(conn.ClosedByPeer());
}

// A handler waiting on its request's context learns that the client went away.
TEST(Server, ContextCancelledWhenClientDisconnects) {
  auto started = std::make_shared<std::promise<void>>();
  auto result = std::make_shared<std::promise<bool>>();
  Mux mux;
  mux.Handle("GET /wait", [=](ResponseWriter& w, Request& r) {
    started->set_value();
    result->set_value(r.Context().WaitFor(20s));  // true: cancelled before the 20 s were up
    w.Write("done");
  });
  Running srv(mux.AsHandler());
  RawConn conn(srv.Port());
  conn.Send("GET /wait HTTP/1.1\r\nHost: x\r\n\r\n");
  started->get_future().wait();
  conn.Close();
  EXPECT_TRUE(result->get_future().get());
}

// Requests named by runs_inline answer on the I/O thread: a pool whose only worker is busy does
// not hold them up, while every other request waits for it.
TEST(Server, InlineRequestsDoNotWaitForTheWorkerPool) {
  ServerOptions opt;
  opt.workers = 1;
  opt.runs_inline = [](const Request& r) { return r.Path().starts_with("/static/"); };
  Running srv(appMux().AsHandler(), std::move(opt));
  RawConn busy(srv.Port());
  int before = slowStarted.load();
  busy.Send("GET /slow?ms=3000 HTTP/1.1\r\nHost: x\r\n\r\n");
  waitForSlowHandler(before);  // the only worker is taken

  RawConn fast(srv.Port());
  fast.Send("GET /static/css/app.css HTTP/1.1\r\nHost: x\r\n\r\n");
  fast.SetRecvTimeout(1500ms);
  auto r = fast.Read();
  ASSERT_TRUE(r) << "the inline request waited for the busy worker";
  EXPECT_EQ(r->status, 200);
  EXPECT_FALSE(r->body.empty());

  RawConn queued(srv.Port());
  queued.Send("GET /hello HTTP/1.1\r\nHost: x\r\n\r\n");
  queued.SetRecvTimeout(500ms);
  EXPECT_FALSE(queued.Read());  // a pool request waits for the worker
  ASSERT_TRUE(busy.Read());
}

// Every phase of a connection has a time limit: a header trickled byte by byte, a body that
// stops, an idle keep-alive connection, a client that stops reading its answer.
TEST(Server, TimeoutsCloseSlowAndIdleConnections) {
  Mux mux;
  mux.Handle("GET /hello", [](ResponseWriter& w, Request&) { w.Write("hi"); });
  mux.Handle("POST /echo", [](ResponseWriter& w, Request& r) { w.Write(r.Body()); });
  mux.Handle("GET /big", [](ResponseWriter& w, Request&) { w.Write(std::string(32 << 20, 'b')); });
  ServerOptions opt;
  opt.read_header_timeout = 300ms;
  opt.read_body_timeout = 300ms;
  opt.idle_timeout = 300ms;
  opt.write_timeout = 300ms;
  Running srv(mux.AsHandler(), opt);

  {  // Slow header: one byte every 20 ms, forever; the server cuts it off.
    RawConn conn(srv.Port());
    std::atomic<bool> stop{false};
    std::thread trickle([&] {
      std::string header = "GET /hello HTTP/1.1\r\nHost: x\r\nX-Pad: ";
      for (size_t i = 0; !stop.load() && i < 100000; ++i) {
        char ch = i < header.size() ? header[i] : 'a';
        if (::send(conn.fd(), &ch, 1, MSG_NOSIGNAL) != 1) break;
        std::this_thread::sleep_for(20ms);
      }
    });
    EXPECT_TRUE(conn.ClosedByPeer());
    stop = true;
    trickle.join();
  }
  {  // A body that stops half-way.
    RawConn conn(srv.Port());
    conn.Send("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\nabc");
    EXPECT_TRUE(conn.ClosedByPeer());
  }
  {  // Idle after one request.
    RawConn conn(srv.Port());
    conn.Send("GET /hello HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(conn.Read());
    EXPECT_TRUE(conn.ClosedByPeer());
  }
  {  // An answer the client never reads.
    RawConn conn(srv.Port(), /*rcvbuf=*/4096);
    conn.Send("GET /big HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_TRUE(eventually([&] { return srv.server().OpenConnections() == 0; }));
  }
}

// Past max_connections a new connection is answered 503 and closed; once one closes, new ones
// are served again.
TEST(Server, ConnectionCapAnswers503) {
  ServerOptions opt;
  opt.max_connections = 3;
  Running srv(appMux().AsHandler(), opt);
  EXPECT_EQ(srv.server().MaxConnections(), 3u);
  std::vector<std::unique_ptr<RawConn>> held;
  for (int i = 0; i < 3; ++i) {
    held.push_back(std::make_unique<RawConn>(srv.Port()));
    held.back()->Send("GET /hello HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(held.back()->Read());
  }
  RawConn extra(srv.Port());
  extra.Send("GET /hello HTTP/1.1\r\nHost: x\r\n\r\n");
  auto r = extra.Read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 503);
  EXPECT_TRUE(extra.ClosedByPeer());

  held.pop_back();
  ASSERT_TRUE(eventually([&] { return srv.server().OpenConnections() == 2; }));
  RawConn again(srv.Port());
  again.Send("GET /hello HTTP/1.1\r\nHost: x\r\n\r\n");
  auto ok = again.Read();
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200);

  Server dflt({.addr = "127.0.0.1:0", .handler = appMux().AsHandler()});
  rlimit rl{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &rl), 0);
  EXPECT_GE(dflt.MaxConnections(), 64u);
  EXPECT_LE(dflt.MaxConnections(), std::max<size_t>(64, rl.rlim_cur / 2));
}

// Bodies being read and answers being written share a budget each; a request that would go past
// it is answered 503 instead of growing the process.
TEST(Server, BufferedBytesBudgetsAnswer503) {
  auto release = std::make_shared<std::promise<void>>();
  std::shared_future<void> released = release->get_future().share();
  std::atomic<int> holding{0};
  Mux mux;
  mux.Handle("POST /echo",
             [](ResponseWriter& w, Request& r) { w.Write(std::to_string(r.Body().size())); });
  mux.Handle("GET /hold", [&](ResponseWriter& w, Request&) {
    w.Write(std::string(800 << 10, 'h'));
    holding++;
    released.wait();
  });
  mux.Handle("GET /big", [](ResponseWriter& w, Request&) { w.Write(std::string(800 << 10, 'b')); });
  ServerOptions opt;
  opt.max_buffered_body_bytes = 1 << 20;
  opt.max_buffered_response_bytes = 1 << 20;
  Running srv(mux.AsHandler(), opt);

  // Two bodies of 800 KiB each, both half sent: one of them is refused, the other completes.
  const std::string head = "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 819200\r\n\r\n";
  RawConn a(srv.Port()), b(srv.Port());
  a.Send(head + std::string(1000, 'a'));
  b.Send(head + std::string(1000, 'b'));
  pollfd fds[2] = {{a.fd(), POLLIN, 0}, {b.fd(), POLLIN, 0}};
  ASSERT_EQ(::poll(fds, 2, 20000), 1);
  RawConn& refused = (fds[0].revents & POLLIN) ? a : b;
  RawConn& accepted = (fds[0].revents & POLLIN) ? b : a;
  auto r = refused.Read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 503);
  accepted.Send(std::string(819200 - 1000, 'c'));
  auto ok = accepted.Read();
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200);
  EXPECT_EQ(ok->body, "819200");

  // An answer of 800 KiB held by a running handler; a second one does not fit.
  RawConn h(srv.Port());
  h.Send("GET /hold HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_TRUE(eventually([&] { return holding.load() == 1; }));
  RawConn big(srv.Port());
  big.Send("GET /big HTTP/1.1\r\nHost: x\r\n\r\n");
  auto no = big.Read();
  ASSERT_TRUE(no);
  EXPECT_EQ(no->status, 503);
  release->set_value();
  auto held = h.Read();
  ASSERT_TRUE(held);
  EXPECT_EQ(held->status, 200);
  EXPECT_EQ(held->body.size(), size_t{800} << 10);
  // The client may read the whole answer before the server let go of its buffer; the next answer
  // on the same connection comes after that.
  h.Send("GET /echo-none HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_TRUE(h.Read());
  // With the budget free again, the same request is served.
  RawConn later(srv.Port());
  later.Send("GET /big HTTP/1.1\r\nHost: x\r\n\r\n");
  auto yes = later.Read();
  ASSERT_TRUE(yes);
  EXPECT_EQ(yes->status, 200);
}

// A thousand keep-alive connections, idle after one request each: once the clients close them,
// the server holds no descriptor more than before.
TEST(Server, DescriptorsReturnToIdleAfterManyKeepAliveConnections) {
  constexpr size_t kConns = 1000;
  rlimit rl{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &rl), 0);
  if (rl.rlim_cur < 2 * kConns + 200 && rl.rlim_max >= 2 * kConns + 200) {
    rl.rlim_cur = 2 * kConns + 200;
    ::setrlimit(RLIMIT_NOFILE, &rl);
  }
  if (rl.rlim_cur < 2 * kConns + 200)
    GTEST_SKIP() << "needs " << 2 * kConns + 200 << " descriptors";
  ServerOptions opt;
  opt.max_connections = 2 * kConns;
  Running srv(appMux().AsHandler(), opt);
  size_t before = openDescriptors();
  {
    std::vector<std::unique_ptr<RawConn>> conns;
    for (size_t i = 0; i < kConns; ++i) {
      conns.push_back(std::make_unique<RawConn>(srv.Port()));
      conns.back()->Send("GET /hello HTTP/1.1\r\nHost: x\r\n\r\n");
      auto r = conns.back()->Read();
      ASSERT_TRUE(r);
      ASSERT_EQ(r->status, 200);
    }
    EXPECT_EQ(srv.server().OpenConnections(), kConns);
    EXPECT_GE(openDescriptors(), before + 2 * kConns);
  }
  EXPECT_TRUE(eventually([&] { return srv.server().OpenConnections() == 0; }));
  EXPECT_TRUE(eventually([&] { return openDescriptors() == before; }))
      << openDescriptors() << " open, " << before << " before";
}

// ---- The server's parts on their own ------------------------------------------------------------

TEST(ByteBudget, OneHolderMayPassTheCapOthersMayNot) {
  ByteBudget b(100);
  Charge big(b);
  EXPECT_TRUE(big.Grow(500));  // alone: a large request on a quiet server is served
  Charge small(b);
  EXPECT_FALSE(small.Grow(1));
  big.Release();
  EXPECT_TRUE(small.Grow(60));
  Charge other(b);
  EXPECT_TRUE(other.Grow(40));
  EXPECT_FALSE(other.Grow(41));
  EXPECT_EQ(b.Used(), 100u);
  {
    Charge gone(b);
    (void)gone.Grow(0);
  }
  small.Release();
  other.Release();
  EXPECT_EQ(b.Used(), 0u);
}

TEST(ConnWriter, HeadFramesTheAnswer) {
  ByteBudget budget(1 << 20);
  struct Case {
    std::string name;
    std::function<void(ResponseWriter&)> handler;
    bool head, close;
    std::vector<std::string> want, notWant;
    bool closeAfter;
  };
  const std::vector<Case> cases = {
      {"sniffed type and real length",
       [](ResponseWriter& w) { w.Write("<html>hi</html>"); },
       false,
       false,
       {"HTTP/1.1 200 OK\r\n", "Content-Type: text/html; charset=utf-8\r\n",
        "Content-Length: 15\r\n", "Date: "},
       {"Connection:"},
       false},
      {"handler's length replaced on GET, kept on HEAD",
       [](ResponseWriter& w) {
         w.Header().Set("Content-Length", "99");
         w.Write("abc");
       },
       false,
       true,
       {"Content-Length: 3\r\n", "Connection: close\r\n"},
       {"99"},
       false},
      {"HEAD keeps the declared length",
       [](ResponseWriter& w) {
         w.Header().Set("Content-Length", "99");
         w.WriteHeader(200);
       },
       true,
       false,
       {"Content-Length: 99\r\n"},
       {"Content-Length: 0"},
       false},
      {"no body on 204, no Transfer-Encoding, CR LF neutralised",
       [](ResponseWriter& w) {
         w.Header().Set("Transfer-Encoding", "chunked");
         w.Header().Set("X-Note", "a\r\nInjected: yes");
         w.WriteHeader(204);
         w.Write("dropped");
       },
       false,
       false,
       {"HTTP/1.1 204 No Content\r\n", "X-Note: a  Injected: yes\r\n"},
       {"Content-Length", "Transfer-Encoding", "\r\nInjected"},
       false},
      {"the handler asks to close",
       [](ResponseWriter& w) {
         w.Header().Set("Connection", "close");
         w.Write("x");
       },
       false,
       false,
       {"Connection: close\r\n"},
       {},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ConnWriter w(budget);
    c.handler(w);
    bool closeAfter = false;
    std::string head = w.Head(c.head, c.close, closeAfter);
    EXPECT_TRUE(head.ends_with("\r\n\r\n"));
    for (const auto& s : c.want) EXPECT_NE(head.find(s), std::string::npos) << s << "\n" << head;
    for (const auto& s : c.notWant) EXPECT_EQ(head.find(s), std::string::npos) << s << "\n" << head;
    EXPECT_EQ(closeAfter, c.closeAfter);
  }
}

TEST(ConnWriter, AnswerOverTheBudgetOverflowsAndReleases) {
  ByteBudget budget(64);
  Charge other(budget);
  ASSERT_TRUE(other.Grow(32));
  ConnWriter w(budget);
  w.Write(std::string(16, 'a'));
  EXPECT_FALSE(w.Overflowed());
  w.Write(std::string(100, 'b'));
  EXPECT_TRUE(w.Overflowed());
  EXPECT_TRUE(w.Body().empty());
  EXPECT_EQ(budget.Used(), 32u);
  EXPECT_EQ(w.BytesWritten(), 116u);
}

TEST(ConnWriter, StaticBodyIsSentInPlaceUntilMoreIsWritten) {
  ByteBudget budget(64);
  static const std::string kFile(1000, 'f');  // larger than the whole budget
  ConnWriter alone(budget);
  alone.WriteStatic(kFile);
  EXPECT_EQ(alone.Body().data(), kFile.data());
  EXPECT_EQ(budget.Used(), 0u);
  bool closeAfter = false;
  EXPECT_NE(alone.Head(false, false, closeAfter).find("Content-Length: 1000\r\n"),
            std::string::npos);

  ConnWriter more(budget);  // a second write buffers both, charged as any answer
  more.WriteStatic(std::string_view(kFile).substr(0, 20));
  more.Write("+tail");
  EXPECT_EQ(more.Body(), std::string(20, 'f') + "+tail");
  EXPECT_EQ(more.BytesWritten(), 25u);
  EXPECT_GT(budget.Used(), 0u);

  ConnWriter reset(budget);
  reset.WriteStatic(kFile);
  reset.Reset500();
  EXPECT_EQ(reset.Body(), "Internal Server Error\n");
}

TEST(Client, AgainstServer) {
  Running srv(appMux().AsHandler());
  std::string base = "http://127.0.0.1:" + std::to_string(srv.Port());
  Client client({.timeout = 3s});
  auto r = client.Get(base + "/hello?n=7");
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "hello 127.0.0.1: 7");
  EXPECT_EQ(r->headers.Get("content-type"), "text/plain; charset=utf-8");

  auto p = client.PostForm(base + "/echo", {{"a", "x y"}});
  ASSERT_TRUE(p);
  EXPECT_EQ(p->body, "x y|5");
  auto nf = client.Get(base + "/nope");
  ASSERT_TRUE(nf);
  EXPECT_EQ(nf->status, 404);

  Client quick({.timeout = 200ms});
  auto slow = quick.Get(base + "/slow?ms=600");
  ASSERT_FALSE(slow);
  EXPECT_EQ(slow.error().Message(),
            "Get \"" + base +
                "/slow?ms=600\": context deadline exceeded (Client.Timeout exceeded "
                "while awaiting headers)");
  EXPECT_TRUE(slow.error().Is(core::ErrDeadlineExceeded));

  auto bad = client.Get("ftp://127.0.0.1/x");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().Message().starts_with("Get \"ftp://127.0.0.1/x\": "))
      << bad.error().Message();
}

}  // namespace
}  // namespace tessary::http
