// Writes the manual page tessary(8) to standard output; the package build installs it.
#include <cstdio>

#include "app/usage.h"
#include "core/version.h"

int main() {
  std::fputs(tessary::app::ManPage(tessary::core::Version()).c_str(), stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}
