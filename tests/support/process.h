// Starting the real tessary binary in tests: environment, captured standard output, signals,
// exit status, and a free loopback port.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tessary::testing {

// The path of the built binary (TESSARY_BINARY_DIR/tessary).
std::string BinaryPath();
// The repository root (TESSARY_SOURCE_DIR).
std::string SourceDir();
// A port that was free a moment ago on 127.0.0.1.
int FreePort();
// A new empty directory under the system's temporary directory; removed by the destructor.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Resource limits of a child process; those left unset are inherited.
struct Limits {
  std::optional<rlim_t> file_size;  // RLIMIT_FSIZE, in bytes
};

// A child process running the binary with exactly the given environment (plus PATH and TZ).
class Process {
 public:
  Process(std::vector<std::string> args, std::map<std::string, std::string> env,
          Limits limits = {});
  ~Process();  // kills the child if it still runs

  void Signal(int sig);
  // The child's process id.
  pid_t Pid() const { return pid_; }
  // Waits for the exit; returns the exit status, or -1 after `timeout` (the child keeps running).
  int Wait(std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // Everything the child wrote to standard output so far (reads what is available).
  std::string Output();
  // Waits until the output contains `text`; false after `timeout`.
  bool WaitForOutput(const std::string& text,
                     std::chrono::milliseconds timeout = std::chrono::seconds(30));

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  int status_ = -1;
  bool exited_ = false;
  std::string buffer_;
};

// Runs the binary to completion; returns {exit status, standard output}.
std::pair<int, std::string> RunToExit(std::vector<std::string> args,
                                      std::map<std::string, std::string> env,
                                      std::chrono::milliseconds timeout = std::chrono::seconds(30),
                                      Limits limits = {});

}  // namespace tessary::testing
