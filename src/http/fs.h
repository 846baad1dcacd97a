// EmbeddedFS: files compiled into the program, and the file server over them.
//
// Files are embedded at build time with the CMake function tessary_embed (cmake/embed.cmake),
// which generates a library exposing one accessor:
//
//   #include "embed/static_fs.h"                // generated
//   const http::EmbeddedFS& fs = tessary::embed::static_fs();
//   auto css = fs.ReadFile("static/css/app.css");  // optional<string_view>
//   mux.Handle("GET /static/", http::FileServer(fs));
//
// Names are slash-separated paths without a leading slash ("static/css/app.css"); directories
// are implied by the names. The data lives in the program image: string_views stay valid for the
// whole run. Immutable; safe to use from any thread.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "http/response.h"

namespace tessary::http {

// One embedded file (what the generated code hands to EmbeddedFS).
struct EmbeddedFile {
  std::string_view name;
  std::string_view data;
};

struct DirEntry {
  std::string name;  // base name
  bool is_dir = false;
};

class EmbeddedFS {
 public:
  EmbeddedFS() = default;
  explicit EmbeddedFS(std::span<const EmbeddedFile> files);

  // The file's bytes, or nullopt when there is no such file (a directory is not a file).
  std::optional<std::string_view> ReadFile(std::string_view name) const;
  // True for "" (the root) and every directory implied by a file name.
  bool IsDir(std::string_view name) const;
  // The entries of directory `dir` ("" for the root), sorted by name; empty when not a dir.
  std::vector<DirEntry> ReadDir(std::string_view dir) const;
  // Every file name, sorted.
  std::vector<std::string_view> Names() const;
  size_t size() const { return files_.size(); }

 private:
  std::vector<EmbeddedFile> files_;  // sorted by name
};

// Serves `fs` at the request path: the path "/static/css/app.css" is
// the file "static/css/app.css" (mount it under "GET /static/" for the static tree). A file is
// answered by ServeContent (type by extension, Range, HEAD; no modification time, so no
// Last-Modified and no cache headers). A directory path ending in "/" lists its entries as a
// small HTML page (or serves its index.html); a directory without the slash redirects to it; a
// file path with a trailing slash redirects to the file; anything else is 404
// "404 page not found". `fs` must outlive the handler.
Handler FileServer(const EmbeddedFS& fs);

}  // namespace tessary::http
