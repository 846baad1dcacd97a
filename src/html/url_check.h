// URL checks for the sanitiser: does an attribute value parse as a URL reference, and what are
// its scheme and host. Internal to html/.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tessary::html::internal {

struct CheckedURL {
  std::string value;   // the value with leading and trailing spaces and controls trimmed
  std::string scheme;  // lower case, "" for a relative reference
  bool has_host = false;
};

// Parses `value` as a browser would see it in an attribute: leading and trailing C0 controls and
// spaces are trimmed; a value that still holds a space or control character, or that is not a
// valid URL reference (a bad "%" escape, an invalid host or port, a colon in the first segment
// of a relative path, an empty scheme), gives nullopt.
std::optional<CheckedURL> CheckURL(std::string_view value);

}  // namespace tessary::html::internal
