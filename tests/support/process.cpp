/*
 * Runs the tessary binary as a child process whose standard output goes into a pipe, then polls
 * that child for its exit and its output. Process owns the child's pid and the pipe's read end.
 * Output drains the pipe into buffer_, so text piles up across calls, and Wait and WaitForOutput
 * both drain it while they poll. Wait is the only place that reaps the child. Until it has, the
 * destructor kills the child with SIGKILL and reaps it. RunToExit chains construction, Wait and
 * Output.
 */
#include "support/process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <thread>

namespace tessary::testing {

namespace {

// Unset and empty variables both take the fallback, so TESSARY_BINARY_DIR="" gives
// "build/tessary".
std::string envOr(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? v : fallback;
}

}  // namespace

std::string BinaryPath() { return envOr("TESSARY_BINARY_DIR", "build") + "/tessary"; }
std::string SourceDir() { return envOr("TESSARY_SOURCE_DIR", "."); }

// Binding to port 0 makes the kernel pick an unused loopback port, and getsockname reads that port
// back. The socket is closed before returning so the child can bind the same port.
int FreePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

TempDir::TempDir() {
  // mkdtemp rewrites the trailing XXXXXX in place, which is why the string's own buffer is passed
  // through data().
  std::string tmpl = (std::filesystem::temp_directory_path() / "tessary-test-XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

// Adding owner permissions first lets remove_all enter directories a test made unreadable. Errors
// land in ec instead of being thrown from a destructor.
TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

Process::Process(std::vector<std::string> args, std::map<std::string, std::string> env,
                 Limits limits) {
  int pipefd[2];
  // The read end is close-on-exec, so the child drops it at execve. The duplicate that dup2 makes
  // as stdout does not inherit the flag, so the child keeps its stdout.
  if (pipe2(pipefd, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  // try_emplace keeps any PATH or TZ the caller passed and only fills in the ones that are
  // missing.
  env.try_emplace("PATH", envOr("PATH", "/usr/bin:/bin"));
  env.try_emplace("TZ", "UTC");
  std::vector<std::string> envStrings;
  for (auto& [k, v] : env) envStrings.push_back(k + "=" + v);
  std::string bin = BinaryPath();
  args.insert(args.begin(), bin);

  pid_ = fork();
  if (pid_ == 0) {
    dup2(pipefd[1], STDOUT_FILENO);
    sigset_t none;
    sigemptyset(&none);
    // The signal mask survives execve, so clearing it keeps signals the test process blocks from
    // also being blocked in the binary.
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (limits.file_size) {
      // The soft and hard limits are set to the same byte count.
      rlimit rl{*limits.file_size, *limits.file_size};
      setrlimit(RLIMIT_FSIZE, &rl);
    }
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : envStrings) envp.push_back(e.data());
    envp.push_back(nullptr);
    execve(bin.c_str(), argv.data(), envp.data());
    // execve returns only on failure, and 127 is then the status Wait reports.
    _exit(127);
  }
  close(pipefd[1]);
  out_ = pipefd[0];
  // A non-blocking read end lets Output return as soon as the pipe is empty instead of waiting for
  // EOF.
  fcntl(out_, F_SETFL, O_NONBLOCK);
}

Process::~Process() {
  if (!exited_ && pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (out_ >= 0) close(out_);
}

void Process::Signal(int sig) {
  if (!exited_) kill(pid_, sig);
}

int Process::Wait(std::chrono::milliseconds timeout) {
  auto until = std::chrono::steady_clock::now() + timeout;
  while (!exited_) {
    int st = 0;
    pid_t r = waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
      exited_ = true;
      // A child killed by SIGTERM (15) reports 143.
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      break;
    }
    // On timeout exited_ stays false, so a later Wait can still reap the child, and the destructor
    // will kill it.
    if (std::chrono::steady_clock::now() >= until) return -1;
    // Draining while waiting keeps the child from stalling on a full pipe before it can exit.
    Output();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  Output();
  return status_;
}

std::string Process::Output() {
  char buf[65536];
  for (;;) {
    ssize_t n = read(out_, buf, sizeof buf);
    // The loop stops at EOF (0) and also at -1, which includes the EAGAIN an empty non-blocking
    // pipe gives.
    if (n <= 0) break;
    buffer_.append(buf, static_cast<size_t>(n));
  }
  return buffer_;
}

bool Process::WaitForOutput(const std::string& text, std::chrono::milliseconds timeout) {
  auto until = std::chrono::steady_clock::now() + timeout;
  while (Output().find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() >= until) return false;
    pollfd p{out_, POLLIN, 0};
    // Blocks for up to 50 ms until data arrives, so the loop wakes on new output rather than after
    // a fixed sleep.
    poll(&p, 1, 50);
  }
  return true;
}

std::pair<int, std::string> RunToExit(std::vector<std::string> args,
                                      std::map<std::string, std::string> env,
                                      std::chrono::milliseconds timeout, Limits limits) {
  Process p(std::move(args), std::move(env), limits);
  // If the wait times out, st is -1, and the child is killed when p is destroyed at return.
  int st = p.Wait(timeout);
  return {st, p.Output()};
}

}  // namespace tessary::testing
