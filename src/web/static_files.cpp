/*
 * Builds, once in the constructor, a map from each file under "static/" to the first 12 hex digits
 * of its SHA-256, plus rewritten copies of the stylesheets; URL and Handler only read these maps
 * afterwards. Non-stylesheets are hashed first, so the stylesheet pass can replace its
 * url("/static/...") references with hashed addresses, and each stylesheet's hash is taken over
 * its rewritten text. Handler serves the rewritten stylesheets from memory and everything else
 * through the plain file server.
 */
#include "web/static_files.h"

#include "core/crypto.h"
#include "http/request.h"
#include "http/serve_content.h"

namespace tessary::web {

namespace {
constexpr std::string_view kPrefix = "static/";
constexpr size_t kHashDigits = 12;
}  // namespace

namespace {

std::string contentHash(std::string_view data) {
  // Hex-encodes the whole digest and keeps its first kHashDigits characters.
  return core::HexEncode(core::SHA256(data)).substr(0, kHashDigits);
}

}  // namespace

StaticFiles::StaticFiles(const http::EmbeddedFS& fs) : fs_(fs), files_(http::FileServer(fs)) {
  // Every file but the stylesheets first: the stylesheets' hashes cover the addresses they refer
  // to.
  for (std::string_view name : fs_.Names()) {
    // Names outside the prefix are skipped; map keys drop "static/", so "static/js/x.js" is stored
    // as "js/x.js".
    if (!name.starts_with(kPrefix) || name.ends_with(".css")) continue;
    if (auto data = fs_.ReadFile(name)) {
      hashes_.emplace(std::string(name.substr(kPrefix.size())), contentHash(*data));
    }
  }
  constexpr std::string_view kRef = "url(\"/static/";
  for (std::string_view name : fs_.Names()) {
    if (!name.starts_with(kPrefix) || !name.ends_with(".css")) continue;
    auto data = fs_.ReadFile(name);
    if (!data) continue;
    std::string css;
    size_t i = 0;
    while (i < data->size()) {
      size_t at = data->find(kRef, i);
      // Rewriting stops when no reference remains or a reference has no closing quote; the rest is
      // copied unchanged below.
      size_t close = at == std::string_view::npos ? at : data->find('"', at + kRef.size());
      if (close == std::string_view::npos) break;
      css.append(data->substr(i, at - i));
      const std::string_view path = data->substr(at + kRef.size(), close - at - kRef.size());
      // For example, url("/static/fonts/a.woff2") becomes url("/static/fonts/a.woff2?v=" plus 12
      // digits; the closing quote is kept because i is set to it.
      css += "url(\"" + URL(path);
      i = close;
    }
    // After the loop i never exceeds the size; min keeps substr in range.
    css.append(data->substr(std::min(i, data->size())));
    const std::string path(name.substr(kPrefix.size()));
    hashes_.emplace(path, contentHash(css));
    styles_.emplace(path, std::move(css));
  }
}

std::string StaticFiles::URL(std::string_view path) const {
  std::string url = "/static/" + std::string(path);
  // A path with no entry gets the plain address with no "v".
  if (auto it = hashes_.find(path); it != hashes_.end()) url += "?v=" + it->second;
  return url;
}

views::AssetURL StaticFiles::URLs() const {
  return [this](std::string_view path) { return URL(path); };
}

http::Handler StaticFiles::Handler() const {
  return [this](http::ResponseWriter& w, http::Request& r) {
    w.Header().Set("X-Content-Type-Options", "nosniff");
    const std::string v = r.Query().Get("v");
    const std::string_view path =
        std::string_view(r.Path()).substr(r.Path().starts_with("/static/") ? 8 : 0);
    if (!v.empty()) {
      auto it = hashes_.find(path);
      // The long cache life is granted only when "v" equals the current hash; a missing or stale
      // "v" is still served, without it.
      if (it != hashes_.end() && it->second == v) {
        w.Header().Set("Cache-Control", "public, max-age=31536000, immutable");
      }
    }
    if (auto style = styles_.find(path); style != styles_.end()) {
      // Rewritten stylesheets are served from memory with no modification time.
      return http::ServeStaticContent(w, r, style->first, std::nullopt, style->second);
    }
    files_(w, r);
  };
}

}  // namespace tessary::web
