#include "app/run.h"

#include <sys/stat.h>

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>

#include "app/app.h"
#include "app/config.h"
#include "app/health.h"
#include "app/usage.h"
#include "core/context.h"
#include "core/log.h"
#include "core/strings.h"
#include "http/client.h"

namespace tessary::app {

namespace {

sigset_t terminationSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

// Cancels the root context on the first SIGINT or SIGTERM and absorbs any later ones until it
// is destroyed. The signals stay blocked in every thread; this thread takes them with
// sigtimedwait.
class SignalWatcher {
 public:
  explicit SignalWatcher(core::Context root)
      : thread_([this, root](std::stop_token stop) {
          sigset_t set = terminationSignals();
          timespec tick{0, 100'000'000};
          while (!stop.stop_requested()) {
            if (sigtimedwait(&set, nullptr, &tick) > 0) root.Cancel();
          }
        }) {}

 private:
  std::jthread thread_;
};

Result<void> serve() {
  auto cfg = LoadConfig(Getenv);
  if (!cfg) return Fail(cfg.error());

  // Everything the server writes (database, index, backups, keys) is its owner's alone.
  ::umask(077);

  core::Context root = core::Context::Background().WithCancel();
  SignalWatcher signals(root);

  auto application = App::New(root, *cfg);
  if (!application) return Fail(application.error());

  Result<void> served = (*application)->Serve(root);
  if (auto closed = (*application)->Close(); !closed) {
    core::log::Error("closing application", {{"error", closed.error()}});
  }
  return served;
}

// Asks the server's readiness report (or with --live its liveness report) on the loopback
// address of TESSARY_LISTEN_ADDR.
Result<void> check(const std::vector<std::string>& args) {
  // Other further arguments are ignored, as for every subcommand.
  bool live = std::find(args.begin() + 1, args.end(), "--live") != args.end();
  std::string_view what = live ? "livez" : "healthz";
  http::Client client({.timeout = std::chrono::seconds(3)});
  auto resp = client.Get(checkURL(Getenv("TESSARY_LISTEN_ADDR"), live));
  if (!resp) return Fail(Wrap(resp.error(), std::string(what) + " request failed"));
  if (resp->status != 200) return Fail(core::Errorf("{} returned status {}", what, resp->status));
  return {};
}

}  // namespace

void BlockTerminationSignals() {
  sigset_t set = terminationSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void IgnoreFileSizeSignal() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGXFSZ, &ignore, nullptr);
}

Result<void> Run(const std::vector<std::string>& args) {
  if (args.empty()) return Fail(Error::New("usage: tessary <serve|check>"));
  if (args[0] == "check") return check(args);
  if (args[0] == "serve") return serve();
  if (args[0] == "help" || args[0] == "--help" || args[0] == "-h") {
    std::fputs(HelpText().c_str(), stdout);
    return {};
  }
  return Fail(core::Errorf("unknown subcommand {}, expected serve or check", core::Quote(args[0])));
}

}  // namespace tessary::app
