// What the program tells about itself: the commands and every setting it reads, as the text of
// `tessary --help` and as the manual page tessary(8).
//
//   for (const Setting& s : Settings()) ...   // in the order an operator sets them
//   std::fputs(HelpText().c_str(), stdout);
//
// Settings() is the one list of the TESSARY_ variables LoadConfig reads (usage_test checks that
// the two agree); the help text, the manual page and deploy/debian/tessary.env follow it.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace tessary::app {

// One environment variable the server reads.
struct Setting {
  std::string_view name;      // "TESSARY_LISTEN_ADDR"
  std::string_view value;     // what the value is, in upper case: "ADDR", "PATH", "DURATION"
  std::string_view fallback;  // "required", or the default and what it means: "default :8080"
  std::string_view meaning;   // one or more sentences
};

// Every setting, in the order an operator sets them: required ones first, then the server, the
// index, the login and the proxy in front.
std::span<const Setting> Settings();

// The text `tessary --help` prints: usage, commands, every setting with its default and meaning,
// lines of at most 80 columns.
std::string HelpText();

// The manual page tessary(8) in troff (man macros), from the same text, for `version`.
std::string ManPage(std::string_view version);

}  // namespace tessary::app
