// Content types: by a file name's extension, and sniffed from the content.
#pragma once

#include <string>
#include <string_view>

namespace tessary::http {

// The Content-Type for a file name's extension (case-insensitive): ".css" gives
// "text/css; charset=utf-8", ".ttf" "font/ttf"; "" when unknown.
std::string TypeByExtension(std::string_view name);
// Sniffs the Content-Type from up to the first 512 bytes: leading white space skipped, then the
// signatures of HTML, XML, PDF, PostScript, the image, audio, video, font and archive formats
// tried in order; else "text/plain; charset=utf-8" when no byte is binary, else
// "application/octet-stream". E.g. "text/html; charset=utf-8", "image/png".
std::string DetectContentType(std::string_view data);

}  // namespace tessary::http
