// A small server of the embedded static tree, for bench/http/ (not part of the program).
//   http_static_server 127.0.0.1:8090
#include <csignal>
#include <cstdio>
#include <thread>

#include "embed/static_fs.h"
#include "http/mux.h"
#include "http/server.h"

int main(int argc, char** argv) {
  using namespace tessary;
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);

  http::Mux mux;
  mux.Handle("GET /static/", http::FileServer(embed::static_fs()));
  // As in the program: the embedded tree answers on the I/O threads.
  http::Server server({.addr = argc > 1 ? argv[1] : "127.0.0.1:8090",
                       .handler = mux.AsHandler(),
                       .runs_inline = [](const http::Request&) { return true; }});
  if (auto st = server.Listen(); !st) {
    std::fprintf(stderr, "%s\n", st.error().Message().c_str());
    return 1;
  }
  std::printf("listening on port %u\n", server.Port());
  std::fflush(stdout);
  std::thread serve([&] { (void)server.Serve(); });
  int sig = 0;
  sigwait(&set, &sig);
  auto st = server.Shutdown(std::chrono::seconds(5));
  serve.join();
  return st ? 0 : 1;
}
