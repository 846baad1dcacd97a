/*
 * Keeps the settings table honest: it must list exactly the variables LoadConfig looks up, each
 * with all four texts, and the help text and manual page must show every one.
 */
#include "app/usage.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "app/config.h"

namespace tessary::app {
namespace {

// Every variable LoadConfig looks up, in both login modes (the OIDC and mock variables are read
// only in their own mode).
std::set<std::string> variablesRead() {
  std::set<std::string> read;
  // Both modes run because the mock and OIDC variables are looked up only in their own mode.
  for (std::string mode : {"mock", "oidc"}) {
    (void)LoadConfig([&](std::string_view name) -> std::string {
      read.emplace(name);
      // The required directories get a non-empty value and every other variable reads as unset.
      if (name == "TESSARY_DATA_DIR" || name == "TESSARY_DOCS_DIR") return "/x";
      if (name == "TESSARY_AUTH_MODE") return mode;
      return "";
    });
  }
  return read;
}

TEST(Usage, ListsEverySettingTheConfigurationReads) {
  std::set<std::string> listed;
  for (const Setting& s : Settings()) {
    // emplace returns false in .second for a name already in the set, which catches a duplicate
    // entry.
    EXPECT_TRUE(listed.emplace(s.name).second) << s.name << " is listed twice";
    EXPECT_FALSE(s.value.empty() || s.fallback.empty() || s.meaning.empty()) << s.name;
  }
  // Set equality fails both for a setting listed but never read and for one read but never listed.
  EXPECT_EQ(listed, variablesRead());
}

TEST(Usage, HelpAndManualPageNameEverySetting) {
  const std::string help = HelpText();
  const std::string man = ManPage("1.2.3");
  for (const Setting& s : Settings()) {
    // The leading newline anchors the entry at the start of a line, so one name cannot match
    // inside a longer one.
    const std::string entry = "\n  " + std::string(s.name) + "=" + std::string(s.value) + "  (" +
                              std::string(s.fallback) + ")\n";
    EXPECT_NE(help.find(entry), std::string::npos) << s.name;
    EXPECT_NE(man.find("\n.BI " + std::string(s.name) + "= "), std::string::npos) << s.name;
  }
  std::istringstream lines(help);
  for (std::string line; std::getline(lines, line);) {
    EXPECT_LE(line.size(), 80u) << line;
  }
  EXPECT_TRUE(man.starts_with(".TH TESSARY 8 \"\" \"tessary 1.2.3\""));
}

}  // namespace
}  // namespace tessary::app
