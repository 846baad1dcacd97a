// Whole-corpus index runs: a full run over a docs tree (pages per second, peak RSS, index size),
// the first typo-tolerant search right after it, a no-change incremental run over the same tree,
// and beside them, in the same invocation, Xapian's own omindex over the same tree (wall time, CPU
// time, peak RSS and database size of the child), with the ratio of wall times.
//
//   indexer_corpus <docs dir> <work dir> [--no-omindex]
//
// The work directory is emptied first. Peak RSS of our runs is the process's own high-water mark
// taken right after the full run (nothing else has run in the process before it).
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/context.h"
#include "core/log.h"
#include "docs/library.h"
#include "search/index.h"
#include "search/query.h"
#include "services/db/db.h"
#include "services/indexer.h"

using namespace tessary;
using Steady = std::chrono::steady_clock;

namespace {

double seconds(Steady::duration d) { return std::chrono::duration<double>(d).count(); }

double cpuSeconds(const rusage& ru) {
  return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
         static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

double selfCPU() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return cpuSeconds(ru);
}

double maxRSSMiB(int who) {
  rusage ru{};
  getrusage(who, &ru);
  return static_cast<double>(ru.ru_maxrss) / 1024.0;
}

std::string loadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string a, b, c;
  in >> a >> b >> c;
  return a + " " + b + " " + c;
}

// Bytes of the regular files under `dir`.
uint64_t dirSize(const std::string& dir) {
  uint64_t n = 0;
  std::error_code ec;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir, ec)) {
    if (e.is_regular_file(ec)) n += e.file_size(ec);
  }
  return n;
}

struct ChildRun {
  int status = -1;
  double wall = 0;
  double rssMiB = 0;
  double cpu = 0;
};

// Runs a command to its end with its output discarded; wall time and the child's peak RSS.
ChildRun runChild(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  auto t0 = Steady::now();
  pid_t pid = fork();
  if (pid == 0) {
    FILE* null = std::fopen("/dev/null", "w");
    if (null != nullptr) {
      dup2(fileno(null), STDOUT_FILENO);
      dup2(fileno(null), STDERR_FILENO);
    }
    execvp(argv[0], argv.data());
    _exit(127);
  }
  ChildRun r;
  int status = 0;
  rusage ru{};
  wait4(pid, &status, 0, &ru);
  r.wall = seconds(Steady::now() - t0);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.rssMiB = static_cast<double>(ru.ru_maxrss) / 1024.0;
  r.cpu = cpuSeconds(ru);
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <docs dir> <work dir> [--no-omindex]\n", argv[0]);
    return 2;
  }
  const std::string docsDir = argv[1];
  const std::string work = argv[2];
  const bool omindex = !(argc > 3 && std::string(argv[3]) == "--no-omindex");
  std::filesystem::remove_all(work);
  std::filesystem::create_directories(work);
  core::log::SetSink([](std::string_view) {});  // the runs' own log lines are not wanted here

  auto ctx = core::Context::Background();
  auto db = services::db::Open(ctx, work + "/data");
  if (!db) {
    std::fprintf(stderr, "%s\n", db.error().Message().c_str());
    return 1;
  }
  auto lib = docs::Library::Open(docsDir);
  if (!lib) {
    std::fprintf(stderr, "%s\n", lib.error().Message().c_str());
    return 1;
  }
  auto index = search::Index::Open(work + "/data/index");
  if (!index) {
    std::fprintf(stderr, "%s\n", index.error().Message().c_str());
    return 1;
  }
  auto ix = services::NewIndexer(ctx, **db, *lib, **index);
  if (!ix) {
    std::fprintf(stderr, "%s\n", ix.error().Message().c_str());
    return 1;
  }

  fmt::print("load average before: {}\n", loadAverage());
  double cpu0 = selfCPU();
  auto t0 = Steady::now();
  auto full = (*ix)->Run(ctx, services::RunMode::kFull, services::RunTrigger::kAdmin, "");
  double fullWall = seconds(Steady::now() - t0);
  double fullRSS = maxRSSMiB(RUSAGE_SELF);
  double fullCPU = selfCPU() - cpu0;
  if (!full || !full->Outcome) {
    std::fprintf(stderr, "full run failed: %s\n",
                 !full ? full.error().Message().c_str() : full->Outcome.error().Message().c_str());
    return 1;
  }
  auto status = (*ix)->Status(ctx);
  const services::IndexRun& fullRun = status->Recent.front();
  fmt::print(
      "full run: {:.2f} s, {} pages added, {} failed, {:.0f} pages/s, peak RSS {:.0f} MiB, "
      "CPU {:.2f} s\n",
      fullWall, fullRun.Added, fullRun.Failed, static_cast<double>(fullRun.Added) / fullWall,
      fullRSS, fullCPU);

  fmt::print("index size: {:.1f} MB\n", static_cast<double>(dirSize(work + "/data/index")) / 1e6);

  // The first search that takes the tolerant path after the run, then the same search again.
  for (const char* label : {"first", "second"}) {
    t0 = Steady::now();
    auto typo = (*index)->Search({.Text = "asyncronous"});
    double ms = seconds(Steady::now() - t0) * 1000;
    fmt::print("{} typo-tolerant search after the run: {:.2f} ms ({} hits, suggestion \"{}\")\n",
               label, ms, typo ? typo->Total : 0, typo ? typo->Suggestion : "");
  }

  t0 = Steady::now();
  auto again = (*ix)->Run(ctx, services::RunMode::kIncremental, services::RunTrigger::kAdmin, "");
  double incWall = seconds(Steady::now() - t0);
  status = (*ix)->Status(ctx);
  fmt::print("no-change incremental run: {:.3f} s, {} unchanged, {} added, {} updated\n", incWall,
             status->Recent.front().Unchanged, status->Recent.front().Added,
             status->Recent.front().Updated);
  (void)again;
  ix->reset();
  (void)(*index)->Close();
  (*db)->Close();

  if (omindex) {
    std::string omega = work + "/omega";
    ChildRun om = runChild({"omindex", "--db", omega, "--url", "/", docsDir});
    fmt::print("omindex: exit {}, {:.2f} s, peak RSS {:.0f} MiB, CPU {:.2f} s, size {:.1f} MB\n",
               om.status, om.wall, om.rssMiB, om.cpu, static_cast<double>(dirSize(omega)) / 1e6);
    fmt::print("ratio of wall times (ours / omindex): {:.2f}; of CPU times: {:.2f}\n",
               fullWall / om.wall, fullCPU / om.cpu);
  }
  fmt::print("load average after: {}\n", loadAverage());
  return 0;
}
