// Content types by file name extension and by sniffing the content.
#include "http/content_type.h"

#include <algorithm>
#include <utility>

#include "core/strings.h"

namespace tessary::http {
namespace {}  // namespace

// Only the last path segment and its last dot count, lower-cased: "a/b.tar.GZ" gives ".gz" and
// "application/gzip", a dot in a directory name is ignored, and a name with no dot returns "".
std::string TypeByExtension(std::string_view name) {
  size_t slash = name.rfind('/');
  if (slash != std::string_view::npos) name = name.substr(slash + 1);
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return "";
  std::string ext = core::ASCIILower(name.substr(dot));
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {".avif", "image/avif"},
      {".bmp", "image/bmp"},
      {".css", "text/css; charset=utf-8"},
      {".csv", "text/csv; charset=utf-8"},
      {".gif", "image/gif"},
      {".gz", "application/gzip"},
      {".htm", "text/html; charset=utf-8"},
      {".html", "text/html; charset=utf-8"},
      {".ico", "image/vnd.microsoft.icon"},
      {".jpeg", "image/jpeg"},
      {".jpg", "image/jpeg"},
      {".js", "text/javascript; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".md", "text/markdown; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".mp3", "audio/mpeg"},
      {".mp4", "video/mp4"},
      {".otf", "font/otf"},
      {".pdf", "application/pdf"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
      {".tif", "image/tiff"},
      {".tiff", "image/tiff"},
      {".ttf", "font/ttf"},
      {".txt", "text/plain; charset=utf-8"},
      {".wasm", "application/wasm"},
      {".webm", "video/webm"},
      {".webp", "image/webp"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".xml", "text/xml; charset=utf-8"},
      {".yaml", "application/yaml"},
      {".yml", "application/yaml"},
      {".zip", "application/zip"},
  };
  // Linear scan; an extension not in the table returns "", leaving the choice to the caller.
  for (const auto& [e, t] : kTypes) {
    if (e == ext) return std::string(t);
  }
  return "";
}

// Decides from at most the first 512 bytes. HTML and XML are checked on the text after leading
// white space, the binary signatures on the untrimmed data, and the first match in each table
// wins.
std::string DetectContentType(std::string_view data) {
  if (data.size() > 512) data = data.substr(0, 512);
  auto isWS = [](unsigned char c) {
    return c == '\t' || c == '\n' || c == '\x0c' || c == '\r' || c == ' ';
  };
  size_t first = 0;
  while (first < data.size() && isWS(static_cast<unsigned char>(data[first]))) ++first;
  // When the data is all white space, trimmed is empty and no HTML or XML signature can match.
  std::string_view trimmed = data.substr(first);

  // HTML signatures: case-insensitive, then a tag-terminating byte.
  static constexpr std::string_view kHTML[] = {"<!DOCTYPE HTML",
                                               "<HTML",
                                               "<HEAD",
                                               "<SCRIPT",
                                               "<IFRAME",
                                               "<H1",
                                               "<DIV",
                                               "<FONT",
                                               "<TABLE",
                                               "<A",
                                               "<STYLE",
                                               "<TITLE",
                                               "<B",
                                               "<BODY",
                                               "<BR",
                                               "<P",
                                               "<!--"};
  // Each signature needs one more byte after it, a space or '>': "<p>" and "  <HTML lang" match,
  // "<pre>" does not because 'r' follows "<P", and "<p" alone is too short.
  for (std::string_view sig : kHTML) {
    if (trimmed.size() < sig.size() + 1) continue;
    bool ok = core::EqualFoldASCII(trimmed.substr(0, sig.size()), sig);
    char term = trimmed[sig.size()];
    if (ok && (term == ' ' || term == '>')) return "text/html; charset=utf-8";
  }
  // Unlike the HTML signatures, this check is case-sensitive and needs no terminating byte.
  if (core::HasPrefix(trimmed, "<?xml")) return "text/xml; charset=utf-8";

  static constexpr std::pair<std::string_view, std::string_view> kExact[] = {
      {"%PDF-", "application/pdf"},
      {"%!PS-Adobe-", "application/postscript"},
      {"\xFE\xFF", "text/plain; charset=utf-16be"},
      {"\xFF\xFE", "text/plain; charset=utf-16le"},
      {"\xEF\xBB\xBF", "text/plain; charset=utf-8"},
      {std::string_view("\x00\x00\x01\x00", 4), "image/x-icon"},
      {std::string_view("\x00\x00\x02\x00", 4), "image/x-icon"},
      {"BM", "image/bmp"},
      {"GIF87a", "image/gif"},
      {"GIF89a", "image/gif"},
      {"\x89PNG\x0D\x0A\x1A\x0A", "image/png"},
      {"\xFF\xD8\xFF", "image/jpeg"},
      {std::string_view("OggS\x00", 5), "application/ogg"},
      {"ID3", "audio/mpeg"},
      {"\x1A\x45\xDF\xA3", "video/webm"},
      {std::string_view("\x00\x01\x00\x00", 4), "font/ttf"},
      {"OTTO", "font/otf"},
      {"ttcf", "font/collection"},
      {"wOFF", "font/woff"},
      {"wOF2", "font/woff2"},
      {"\x1F\x8B\x08", "application/x-gzip"},
      {"PK\x03\x04", "application/zip"},
      {std::string_view("Rar!\x1A\x07\x00", 7), "application/x-rar-compressed"},
      {std::string_view("Rar!\x1A\x07\x01\x00", 8), "application/x-rar-compressed"},
      {std::string_view("\x00\x61\x73\x6D", 4), "application/wasm"},
  };
  // Matched against the untrimmed data, so white space before one of these signatures keeps it
  // from matching.
  for (const auto& [sig, type] : kExact) {
    if (core::HasPrefix(data, sig)) return std::string(type);
  }
  // A RIFF container names its kind from byte 8 on, so the length checks cover offset 8 plus the
  // tag: 8 + 6 = 14 here, 8 + 4 = 12 for WAVE.
  if (data.size() >= 14 && data.substr(0, 4) == "RIFF" && data.substr(8, 6) == "WEBPVP") {
    return "image/webp";
  }
  if (data.size() >= 12 && data.substr(0, 4) == "RIFF" && data.substr(8, 4) == "WAVE") {
    return "audio/wave";
  }
  // Any of these control bytes marks the data as binary; tab, line feed, form feed, carriage
  // return and 0x1B still count as text, as does every byte from 0x20 up, non-ASCII included.
  for (unsigned char c : trimmed) {
    if (c <= 0x08 || c == 0x0B || (c >= 0x0E && c <= 0x1A) || (c >= 0x1C && c <= 0x1F)) {
      return "application/octet-stream";
    }
  }
  // Anything that passes is reported as UTF-8 text without checking that it is valid UTF-8.
  return "text/plain; charset=utf-8";
}
}  // namespace tessary::http
