// The documentation library on disk: products, versions and their pages.
//
// The docs directory holds one directory per product, one per version inside it, and below a
// version its pages (".md", ".html", ".txt" files at any depth), its toc files and its assets
// (images). A `Library` is opened once on that directory and is the only way the program reads
// it: every path is resolved beneath one open handle on the directory, so no spelling of a path
// and no symbolic link can reach a file outside it (links that stay inside work).
//
// All operations may run from any number of threads at once. The library caches nothing: every
// call reads the disk afresh. `Close` must only be called once all users have stopped.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/timefmt.h"

namespace tessary::docs {

// Every refusal of the library: a missing document or asset, an unacceptable path, a file of the
// wrong kind. It never says which.
inline constexpr core::Sentinel ErrDocNotFound{"not found"};
// The docs directory's path names another directory than the one opened (CheckRoot).
inline constexpr core::Sentinel ErrRootReplaced{"docs directory replaced"};

// The identity of one document file.
struct Entry {
  std::string Product;  // product directory name
  std::string Version;  // version directory name
  std::string Slug;     // path below the version directory, "/"-separated, without extension
  std::string Format;   // "markdown", "html" or "text"
  int64_t Size = 0;     // bytes
  core::Time ModTime{};

  // Product + "/" + Version + "/" + Slug: the search document id, the documents table key and
  // the page cache key.
  std::string Key() const;

  bool operator==(const Entry&) const = default;
};

// An open file descriptor, closed on destruction. Move-only.
class File {
 public:
  File() = default;
  explicit File(int fd) : fd_(fd) {}
  File(File&& o) noexcept : fd_(o.Release()) {}
  File& operator=(File&& o) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File() { Reset(); }

  int fd() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Gives up ownership of the descriptor and returns it.
  int Release();
  // Closes the descriptor (if any).
  void Reset();

 private:
  int fd_ = -1;
};

// An opened asset (an image): the file is open for reading, seekable, and owned by the holder.
struct Asset {
  docs::File File;
  std::string ContentType;  // from the asset types: "image/png", "image/jpeg", ...
  core::Time ModTime{};
};

// A document file as read: its entry and its bytes.
struct RawDocument {
  docs::Entry Entry;
  std::string Data;
};

class Catalog;

// The map of Versions: product name -> version names in byte-wise order.
using VersionMap = std::map<std::string, std::vector<std::string>>;

class Library {
 public:
  // Opens the docs root handle on `dir`. Failure: "open docs directory: <system error>". An
  // empty directory is a valid library.
  static Result<Library> Open(std::string dir);

  Library(Library&&) noexcept = default;
  Library& operator=(Library&&) noexcept = default;
  ~Library();

  // Closes the root handle. Afterwards Read and OpenAsset answer ErrDocNotFound, Walk and
  // Versions fail.
  Result<void> Close();
  // The directory path given to Open, unchanged.
  const std::string& Dir() const { return dir_; }

  // Succeeds while the path given to Open still names the directory the root handle holds. A
  // tree renamed or swapped through a symbolic link after Open fails with ErrRootReplaced
  // ("docs directory <path> is no longer the directory opened"); one removed, or replaced by
  // something that is not a directory, with the system error of looking it up ("stat <path>:
  // not a directory"). Either way the handle still reads the old tree, which must not be taken
  // for the current one. This is the one check of the root's identity: the health report and
  // the indexer both ask it.
  Result<void> CheckRoot() const;

  // Calls `fn` once for every document file, depth first, in byte-wise order of names within
  // each directory. Directories named "assets", files that are not regular files (symbolic
  // links included), files without a document extension and files directly in the docs
  // directory or in a product directory are skipped. An error from `fn` stops the walk and is
  // returned, as is the first error reading a directory or a file's attributes.
  Result<void> Walk(const std::function<Result<void>(const Entry&)>& fn) const;
  // Walk over one version only. ErrDocNotFound for names that are not acceptable segments; the
  // system error for a version directory that cannot be read.
  Result<void> WalkVersion(std::string_view product, std::string_view version,
                           const std::function<Result<void>(const Entry&)>& fn) const;
  // A file with a document extension inside a version that the walk passed over, and why:
  // kSkipOutside (a symbolic link leading outside the docs directory), kSkipDangling (a link to
  // nothing, or a loop), kSkipLink (a link within the tree: its target is walked under its own
  // name) or kSkipSpecial (a pipe, socket or device).
  struct Skipped {
    std::string Path;  // below the docs directory: product/version/name.ext
    std::string_view Reason;
  };
  static constexpr std::string_view kSkipOutside = "link outside the docs tree";
  static constexpr std::string_view kSkipDangling = "dangling link";
  static constexpr std::string_view kSkipLink = "link within the docs tree";
  static constexpr std::string_view kSkipSpecial = "special file";
  // Walk, telling `skipped` about every file of a document extension it passes over.
  Result<void> Walk(const std::function<Result<void>(const Entry&)>& fn,
                    const std::function<void(const Skipped&)>& skipped) const;

  // The document product/version/slug: tries slug + ".md", ".html", ".txt" in that order.
  // ErrDocNotFound when none is a readable regular file or an argument is not acceptable.
  Result<RawDocument> Read(std::string_view product, std::string_view version,
                           std::string_view slug) const;
  // The Entry of the file Read serves for the document (same lookup, same errors), without
  // reading it. When Walk lists several files of one key (a.md beside a.html), this tells which
  // one reading serves.
  Result<Entry> Served(std::string_view product, std::string_view version,
                       std::string_view slug) const;

  // The asset product/version/path (path relative to the version directory, extension
  // included). Only image types are served; anything else is ErrDocNotFound.
  Result<Asset> OpenAsset(std::string_view product, std::string_view version,
                          std::string_view path) const;

  // Every product directory that has version directories, with its version names sorted
  // byte-wise ("1.10" before "1.9"). Directory symbolic links do not count.
  Result<VersionMap> Versions() const;

  // Builds the catalog from the toc files of every version (see catalog.h).
  Result<std::shared_ptr<const Catalog>> LoadCatalog() const;

  // Reads the file at `rel` (a path below the docs directory) through the root handle. Errors
  // carry the system error ("read server/1.0/toc.json: is a directory").
  Result<std::string> ReadFile(std::string_view rel) const;

  struct DirEntry {
    std::string Name;
    bool IsDir = false;      // a directory (not a link to one)
    bool IsRegular = false;  // a regular file (not a link to one)
  };
  // The entries of the directory `rel` below the docs directory ("" or "." for the docs
  // directory itself), sorted by name.
  Result<std::vector<DirEntry>> ReadDir(std::string_view rel) const;

 private:
  Library(std::string dir, int fd) : dir_(std::move(dir)), root_(fd) {}
  // The open file Read serves for a document, with its entry.
  struct Opened {
    docs::File File;
    docs::Entry Entry;
  };
  Result<Opened> openDocument(std::string_view product, std::string_view version,
                              std::string_view slug) const;
  Result<void> walkDir(std::string& rel, int depth,
                       const std::function<Result<void>(const Entry&)>& fn,
                       const std::function<void(const Skipped&)>* skipped) const;
  // Why the walk passes over the non-regular file `rel`.
  std::string_view skipReason(const std::string& rel, unsigned char type) const;

  std::string dir_;
  File root_;
};

// The format of a file name: the extension (from the last "." of the last segment), lower-cased,
// looked up among ".md" "markdown", ".html" "html", ".txt" "text"; nullopt when it has none.
std::optional<std::string_view> formatFor(std::string_view name);

// Whether a "/"-separated path is acceptable: not empty, no backslash or NUL byte, and no empty,
// "." or ".." segment.
bool validSegments(std::string_view path);

}  // namespace tessary::docs
