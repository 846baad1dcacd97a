// The command line: `tessary serve` and `tessary check`.
#pragma once

#include <string>
#include <vector>

#include "core/error.h"

namespace tessary::app {

// Dispatches on the arguments after the program name. Success means exit status 0.
Result<void> Run(const std::vector<std::string>& args);

// Blocks SIGINT and SIGTERM in the calling thread and every thread it creates afterwards, so
// that they are delivered only through the signal watcher of the serve command. Call first
// thing in main.
void BlockTerminationSignals();

// Ignores SIGXFSZ, so that a write beyond the file size limit fails (EFBIG) and is reported as
// an error instead of ending the process without a word. Call first thing in main.
void IgnoreFileSizeSignal();

}  // namespace tessary::app
