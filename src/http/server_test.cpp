// The server on loopback: keep-alive, HEAD, 404/405, Range and 304, the read-header time-out,
// graceful shutdown; and the client against it.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "embed/static_fs.h"
#include "http/client.h"
#include "http/fs.h"
#include "http/mux.h"
#include "http/server.h"

namespace tessary::http {
namespace {

using namespace std::chrono_literals;

// A raw HTTP/1.1 connection, so the test sees exactly what goes over the wire.
class RawConn {
 public:
  explicit RawConn(uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    SetRecvTimeout(10s);
  }
  ~RawConn() { ::close(fd_); }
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
