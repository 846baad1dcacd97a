// Content types: by a file name's extension, and sniffed from the content.
#pragma once

#include <string>
#include <string_view>

namespace tessary::http {

// The Content-Type for a file name's extension (case-insensitive): ".css" gives
// "text/css; charset=utf-8", ".ttf" "font/ttf"; "" when unknown.
std::string TypeByExtension(std::string_view name);
// Sniffs the Content-Type from up to the first 512 bytes (the WHATWG algorithm as Go implements
// it): "text/html; charset=utf-8", "image/png", "text/plain; charset=utf-8",
// "application/octet-stream", ...
std::string DetectContentType(std::string_view data);

}  // namespace tessary::http
