// tessary: a private documentation reader and search server.
#include <string>
#include <vector>

#include "app/run.h"
#include "core/log.h"
#include "core/version.h"

int main(int argc, char** argv) {
  tessary::app::BlockTerminationSignals();
  tessary::app::IgnoreFileSizeSignal();
  // The arguments after the program name become Run's arguments; with argc of 1 the vector is
  // empty.
  std::vector<std::string> args(argv + 1, argv + argc);
  auto result = tessary::app::Run(args);
  // A failed Run is logged together with the build version and ends the process with status 1.
  if (!result) {
    tessary::core::log::Error("exiting",
                              {{"error", result.error()}, {"version", tessary::core::Version()}});
    return 1;
  }
  return 0;
}
