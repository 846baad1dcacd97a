/*
 * Stores a read-only set of in-memory files and serves them over HTTP. EmbeddedFS sorts its files
 * by name once, so ReadFile, IsDir and ReadDir can binary-search with lower_bound; directories
 * exist only as name prefixes. FileServer's handler cleans the request path and drops the leading
 * slash to form an EmbeddedFS name. It then serves the file through ServeStaticContent, serves a
 * directory's index.html or an HTML listing, redirects to add or drop a trailing slash, or answers
 * 404. The handler captures the EmbeddedFS by reference.
 */
#include "http/fs.h"

#include <algorithm>
#include <map>

#include "core/strings.h"
#include "core/url.h"
#include "http/mux.h"
#include "http/serve_content.h"

namespace tessary::http {

// Sorting here is what lets every lookup use lower_bound. Duplicate names are kept, and std::sort
// is not stable, so ReadFile returns one of them.
EmbeddedFS::EmbeddedFS(std::span<const EmbeddedFile> files) : files_(files.begin(), files.end()) {
  std::sort(files_.begin(), files_.end(),
            [](const EmbeddedFile& a, const EmbeddedFile& b) { return a.name < b.name; });
}

std::optional<std::string_view> EmbeddedFS::ReadFile(std::string_view name) const {
  auto it = std::lower_bound(files_.begin(), files_.end(), name,
                             [](const EmbeddedFile& f, std::string_view n) { return f.name < n; });
  // lower_bound yields the first name not less than `name`, so an exact comparison is still
  // needed. For "a", the first candidate may be "a/b".
  if (it == files_.end() || it->name != name) return std::nullopt;
  return it->data;
}

bool EmbeddedFS::IsDir(std::string_view name) const {
  if (name.empty()) return true;
  // The appended slash keeps "stat" from matching "static/x", and a file named exactly `name` does
  // not make it a directory.
  std::string prefix = std::string(name) + "/";
  auto it = std::lower_bound(files_.begin(), files_.end(), prefix,
                             [](const EmbeddedFile& f, std::string_view n) { return f.name < n; });
  return it != files_.end() && core::HasPrefix(it->name, prefix);
}

std::vector<DirEntry> EmbeddedFS::ReadDir(std::string_view dir) const {
  std::string prefix = dir.empty() ? std::string() : std::string(dir) + "/";
  std::map<std::string, bool> entries;
  auto it = std::lower_bound(files_.begin(), files_.end(), prefix,
                             [](const EmbeddedFile& f, std::string_view n) { return f.name < n; });
  // Names under the prefix form one contiguous run in sorted order. With "static/a.css" and
  // "static/css/app.css", ReadDir("static") yields a.css as a file and css as a directory.
  for (; it != files_.end() && core::HasPrefix(it->name, prefix); ++it) {
    std::string_view rest = it->name.substr(prefix.size());
    size_t slash = rest.find('/');
    if (slash == std::string_view::npos) {
      // emplace never overwrites, while the assignment below does. A name that is both a file and
      // a directory prefix therefore ends up as a directory.
      entries.emplace(std::string(rest), false);
    } else {
      entries[std::string(rest.substr(0, slash))] = true;
    }
  }
  std::vector<DirEntry> out;
  out.reserve(entries.size());
  // Iterating the std::map yields the entries sorted by name.
  for (auto& [name, isDir] : entries) out.push_back({name, isDir});
  return out;
}

std::vector<std::string_view> EmbeddedFS::Names() const {
  std::vector<std::string_view> out;
  out.reserve(files_.size());
  for (const auto& f : files_) out.push_back(f.name);
  return out;
}

namespace {

void localRedirect(ResponseWriter& w, const Request& r, std::string target) {
  // The raw query is appended so the redirect keeps its parameters.
  if (!r.RawQuery().empty()) target += "?" + r.RawQuery();
  w.Header().Set("Location", target);
  w.WriteHeader(301);
}

// Trailing slashes are trimmed first, so "/a/b/" gives "b". An empty path gives "." and "/" stays
// "/".
std::string baseName(std::string_view p) {
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  if (p.empty()) return ".";
  if (p == "/") return "/";
  size_t slash = p.rfind('/');
  return std::string(slash == std::string_view::npos ? p : p.substr(slash + 1));
}

void dirList(ResponseWriter& w, const std::vector<DirEntry>& entries) {
  w.Header().Set("Content-Type", "text/html; charset=utf-8");
  std::string body =
      "<!doctype html>\n<meta name=\"viewport\" content=\"width=device-width\">\n<pre>\n";
  for (const auto& e : entries) {
    std::string name = e.name + (e.is_dir ? "/" : "");
    core::URL u;
    u.path = name;
    // The href goes through core::URL so the name is escaped as a relative path, while the link
    // text is HTML-escaped separately.
    body += "<a href=\"" + u.String() + "\">" + core::EscapeHTML(name) + "</a>\n";
  }
  body += "</pre>\n";
  w.Write(body);
}

}  // namespace

Handler FileServer(const EmbeddedFS& fs) {
  return [&fs](ResponseWriter& w, Request& r) {
    std::string url = r.Path();
    if (url.empty() || url[0] != '/') url = "/" + url;
    // Any ".../index.html" request redirects to "./", so an index is served only at its
    // directory's slash URL.
    if (core::HasSuffix(url, "/index.html")) {
      localRedirect(w, r, "./");
      return;
    }
    std::string name = CleanPath(url);
    // CleanPath may keep a trailing slash. Dropping it lets the name match EmbeddedFS names, which
    // never end in one.
    if (name.size() > 1 && name.back() == '/') name.pop_back();
    std::string_view fsName = std::string_view(name).substr(1);  // no leading "/"
    auto file = fs.ReadFile(fsName);
    // A name that is a file is never treated as a directory.
    bool isDir = !file && fs.IsDir(fsName);
    if (!file && !isDir) {
      Error(w, "404 page not found", 404);
      return;
    }
    if (isDir) {
      if (url.back() != '/') {
        // The relative target "css/" for "/static/css" resolves against the request URL to
        // "/static/css/".
        localRedirect(w, r, baseName(url) + "/");
        return;
      }
      std::string index = std::string(fsName) + (fsName.empty() ? "" : "/") + "index.html";
      if (auto idx = fs.ReadFile(index)) {
        ServeStaticContent(w, r, "index.html", std::nullopt, *idx);
        return;
      }
      dirList(w, fs.ReadDir(fsName));
      return;
    }
    // A file asked for with a trailing slash, such as "/a/b.css/", redirects to "../b.css", which
    // resolves to "/a/b.css".
    if (url.back() == '/') {
      std::string base = baseName(url);
      if (base == "/" || base == ".") base.clear();
      localRedirect(w, r, "../" + base);
      return;
    }
    ServeStaticContent(w, r, fsName, std::nullopt, *file);
  };
}

}  // namespace tessary::http
