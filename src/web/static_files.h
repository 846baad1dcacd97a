// The static tree as the pages link it: every file under a content-hash address
// ("/static/css/app.css?v=3f2a9c01d4e5") that browsers may keep for good, beside its plain path.
//
//   StaticFiles files(embed::static_fs());
//   mux.Handle("GET /static/", files.Handler());
//   deps.Assets = files.URLs();
//
// Immutable after construction; safe to use from any thread.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "http/fs.h"
#include "http/response.h"
#include "web/views/layout.h"

namespace tessary::web {

class StaticFiles {
 public:
  // `fs` (names beginning with "static/") must outlive this object.
  explicit StaticFiles(const http::EmbeddedFS& fs);

  // "/static/" + path + "?v=" + the first 12 hex digits of the file's SHA-256; the plain path
  // when there is no such file.
  std::string URL(std::string_view path) const;
  // URL as the pages' asset function. This object must outlive it.
  views::AssetURL URLs() const;

  // Serves the tree at "/static/..." as the plain file server does, except that stylesheets
  // refer to the other files by their content-hash addresses; a request whose "v" names
  // the file's current hash is answered with "Cache-Control: public, max-age=31536000,
  // immutable". Every answer carries "X-Content-Type-Options: nosniff".
  http::Handler Handler() const;

 private:
  const http::EmbeddedFS& fs_;
  http::Handler files_;
  std::map<std::string, std::string, std::less<>> hashes_;  // "css/app.css" -> hash
  // Stylesheets with their url("/static/...") references rewritten to content-hash addresses.
  std::map<std::string, std::string, std::less<>> styles_;
};

}  // namespace tessary::web
