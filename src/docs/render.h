// Page rendering helpers: the site's routes for pages and files of the docs tree, and the
// rewriting of a page's relative links to those routes. Document::HTML (document.h) renders a
// whole page. All functions are pure and thread-safe.
#pragma once

#include <string>
#include <string_view>

#include "docs/library.h"

namespace tessary::docs {

// The reader route of a page: "/read/" + product + "/" + version + "/" + slug, each escaped by
// escapePath ("/read/a%20b/1.0/guide/My%20Page").
std::string ReadPath(std::string_view product, std::string_view version, std::string_view slug);

// A "/"-separated path with every segment percent-encoded as a URL path segment: ASCII letters,
// digits and "-_.~:@&=+$" stay, every other byte (space, "?", ";", ",", non-ASCII) is "%XX".
std::string escapePath(std::string_view path);

// The reference to put in place of a link or image reference `ref` written in the page `page`:
//   - "", "#..." , references with a scheme or a host, references starting with "/", and
//     references that do not parse: unchanged;
//   - a relative path resolved against the page's directory: a page (".md", ".html", ".txt")
//     becomes its ReadPath, anything else "/asset/<product>/<version>/<path>"; the query is
//     dropped and the fragment kept (escaped as a path segment);
//   - a path pointing at the version directory or above it, or an empty path: "#".
std::string RewriteURL(std::string_view ref, const Entry& page);

// Where RewriteURL takes a reference.
struct LinkTarget {
  enum class Kind {
    kOther,  // left as written (a scheme, a host, from the root, "#...", unparsable, empty)
    kEmpty,  // a relative reference without a path ("?q"): "#"
    kAbove,  // the version directory or above it: "#", nothing of the version
    kPage,   // a page of the version: Path is its slug
    kAsset,  // a file of the version: Path is its path below the version directory
  };
  Kind kind = Kind::kOther;
  std::string Path;
  std::string Fragment;  // as written, without "#"
};
LinkTarget ResolveLink(std::string_view ref, const Entry& page);

}  // namespace tessary::docs
