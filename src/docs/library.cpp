/*
 * Reads the documentation tree through one directory descriptor opened by Library::Open. Every
 * later path is resolved by openat2 with RESOLVE_BENEATH relative to that descriptor. listDir
 * reads one directory and sorts it by name; walkDir recurses with one shared path buffer and
 * builds an Entry for each regular document file two or more levels down. openDocument tries the
 * document extensions in table order for Read and Served, and OpenAsset serves only the image
 * types of its table. File owns each descriptor it holds and closes it. After Open, Library keeps
 * only the path and the root descriptor, and only Close and moves change them.
 */
#include "docs/library.h"

#include "core/strings.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <utility>

#include <fmt/format.h>

namespace tessary::docs {
namespace {

// OpenAsset compares a lower-cased extension exactly with these, so "a.PNG" is served as image/png
// and "a.png.txt" is not served.
struct AssetType {
  std::string_view ext;
  std::string_view contentType;
};
constexpr std::array<AssetType, 6> kAssetTypes{{
    {".png", "image/png"},
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".gif", "image/gif"},
    {".svg", "image/svg+xml"},
    {".webp", "image/webp"},
}};

struct DocFormat {
  std::string_view ext;
  std::string_view format;
};
// openDocument tries these in this order, so for one slug a ".md" file is served before a ".html"
// file, and that before a ".txt" file.
constexpr std::array<DocFormat, 3> kFormats{{
    {".md", "markdown"},
    {".html", "html"},
    {".txt", "text"},
}};

// The extension of a path: from the last "." of its last segment, or "" without one.
std::string_view extensionOf(std::string_view path) {
  // A dot in an earlier segment does not count: "a.b/c" has no extension. Only the last dot
  // counts: "x/y.tar.gz" gives ".gz". A name that is only an extension, such as ".md", gives
  // ".md".
  size_t slash = path.rfind('/');
  std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  size_t dot = last.rfind('.');
  return dot == std::string_view::npos ? std::string_view{} : last.substr(dot);
}

core::Time modTimeOf(const struct stat& st) {
  // duration_cast truncates when core::Time's duration is coarser than nanoseconds.
  auto d = std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec);
  return core::Time(std::chrono::duration_cast<core::Time::duration>(d));
}

// Opens `rel` beneath the directory `dirfd`. The kernel refuses ".." that would climb above
// it, absolute paths, magic links and symbolic links whose target lies outside. -1 with errno
// on failure.
int openBeneath(int dirfd, std::string_view rel, int flags) {
  // An empty path opens the root itself as ".".
  std::string path(rel.empty() ? std::string_view(".") : rel);
  struct open_how how {};
  // O_CLOEXEC is added to every open, so no descriptor leaks into a child process.
  how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  // EINTR is retried without limit. EAGAIN is retried for attempts 0 to 7, so there are at most
  // nine calls, after which -1 is returned with errno left as the kernel set it.
  for (int attempt = 0;; ++attempt) {
    long fd = syscall(SYS_openat2, dirfd, path.c_str(), &how, sizeof how);
    if (fd >= 0) return static_cast<int>(fd);
    // EAGAIN: a concurrent rename raced the resolution; try again a few times.
    if (errno == EINTR || (errno == EAGAIN && attempt < 8)) continue;
    return -1;
  }
}

// Product and version must each be a single segment, while `rest` (a slug or an asset path) may
// hold several.
bool acceptableArgs(std::string_view product, std::string_view version, std::string_view rest) {
  return validSegments(product) && validSegments(version) && validSegments(rest) &&
         product.find('/') == std::string_view::npos && version.find('/') == std::string_view::npos;
}

// Reads the whole of an open file.
bool readAll(int fd, std::string& out, size_t sizeHint) {
  // sizeHint only reserves space. Reading always goes on until end of file, so a file that grew or
  // shrank after it was stat'ed is read as it is now. Any error other than EINTR returns false
  // with errno set.
  out.clear();
  out.reserve(sizeHint);
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return true;
    out.append(buf, static_cast<size_t>(n));
  }
}

// After listing, a type of DT_LNK also stands for anything that could not be classed as a
// directory or a regular file, so walkDir treats such entries as passed over.
struct Listed {
  std::string name;
  unsigned char type = DT_UNKNOWN;  // DT_DIR, DT_REG, ... (never DT_UNKNOWN after listing)
  int statErr = 0;                  // for regular files when stat was asked for
  struct stat st {};
};

// Lists the directory `rel` beneath the root, sorted by name. With `statDocs`, regular files that
// have a document format are also stat'ed (relative to the open directory, never following a
// link).
Result<std::vector<Listed>> listDir(int root, std::string_view rel, bool statDocs) {
  // The name used in error messages; the root is shown as ".".
  std::string shown(rel.empty() ? std::string_view(".") : rel);
  int fd = openBeneath(root, rel, O_RDONLY | O_DIRECTORY);
  if (fd < 0) return Fail(core::PathError("open", shown, errno));
  // On success the DIR owns the descriptor and closedir closes it; only on failure must it be
  // closed here.
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    int err = errno;
    ::close(fd);
    return Fail(core::PathError("open", shown, err));
  }
  std::vector<Listed> out;
  for (;;) {
    // readdir returns null both at the end and on error, and only errno tells them apart, so errno
    // is cleared before each call.
    errno = 0;
    struct dirent* de = readdir(dir);
    if (de == nullptr) {
      if (errno != 0) {
        int err = errno;
        closedir(dir);
        return Fail(core::PathError("readdirent", shown, err));
      }
      break;
    }
    std::string_view name = de->d_name;
    if (name == "." || name == "..") continue;
    Listed l;
    l.name = std::string(name);
    l.type = de->d_type;
    // Some file systems report no type. lstat-like classification then keeps a symbolic link from
    // counting as the directory or file it points to.
    if (l.type == DT_UNKNOWN) {
      struct stat st {};
      if (fstatat(dirfd(dir), de->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        l.type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_LNK;
      } else {
        l.type = DT_LNK;  // vanished or unreadable: neither a directory nor a document
      }
    }
    // The attributes are taken relative to the open directory. Their result can show the file is
    // no longer regular (it was replaced since readdir); it is then treated as passed over, not as
    // a document.
    if (statDocs && l.type == DT_REG && formatFor(l.name)) {
      if (fstatat(dirfd(dir), de->d_name, &l.st, AT_SYMLINK_NOFOLLOW) != 0) {
        // The error is kept per file so that walkDir reports it with the file's path, instead of
        // failing the whole listing.
        l.statErr = errno;
      } else if (!S_ISREG(l.st.st_mode)) {
        l.type = DT_LNK;  // replaced since the listing
      }
    }
    out.push_back(std::move(l));
  }
  closedir(dir);
  // std::string comparison sorts byte-wise, so "B" comes before "a" and "1.10" before "1.9".
  std::sort(out.begin(), out.end(),
            [](const Listed& a, const Listed& b) { return a.name < b.name; });
  return out;
}

}  // namespace

std::string Entry::Key() const { return Product + "/" + Version + "/" + Slug; }

// The current descriptor is closed before the other's is taken; a self-move leaves the file
// unchanged.
File& File::operator=(File&& o) noexcept {
  if (this != &o) {
    Reset();
    fd_ = o.Release();
  }
  return *this;
}

int File::Release() { return std::exchange(fd_, -1); }

void File::Reset() {
  // The member is set to -1 before close is called, so a second Reset and the destructor do
  // nothing.
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

std::optional<std::string_view> formatFor(std::string_view name) {
  // Only ASCII letters are lower-cased, so "Guide.MD" is markdown.
  std::string ext = core::ASCIILower(extensionOf(name));
  for (const auto& f : kFormats) {
    if (ext == f.ext) return f.format;
  }
  return std::nullopt;
}

bool validSegments(std::string_view path) {
  // Traced: "a/" finds its slash at 1, then takes the empty rest as a segment and fails. "/a"
  // fails on its empty first segment, and "a//b" on the one between the slashes.
  if (path.empty()) return false;
  if (path.find('\\') != std::string_view::npos) return false;
  if (path.find('\0') != std::string_view::npos) return false;
  size_t start = 0;
  for (;;) {
    size_t slash = path.find('/', start);
    std::string_view seg =
        path.substr(start, slash == std::string_view::npos ? path.npos : slash - start);
    if (seg.empty() || seg == "." || seg == "..") return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

Result<Library> Library::Open(std::string dir) {
  // The path itself is opened with plain open and may pass through symbolic links; only the paths
  // resolved below this descriptor are confined.
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Fail(Wrap(core::PathError("open", dir, errno), "open docs directory"));
  return Library(std::move(dir), fd);
}

Library::~Library() = default;

Result<void> Library::Close() {
  // The descriptor is released before close, so after a failed close the library still holds none,
  // and a second Close succeeds at once.
  int fd = root_.Release();
  if (fd < 0) return {};
  if (::close(fd) != 0) return Fail(core::PathError("close", dir_, errno));
  return {};
}

// stat follows symbolic links, so a link swapped in at the path is compared by its target. The
// identity test is device and inode of the open handle against those of what the path names now.
Result<void> Library::CheckRoot() const {
  struct stat opened {};
  struct stat named {};
  if (::fstat(root_.fd(), &opened) != 0) return Fail(core::PathError("stat", dir_, errno));
  if (::stat(dir_.c_str(), &named) != 0) return Fail(core::PathError("stat", dir_, errno));
  if (!S_ISDIR(named.st_mode)) return Fail(core::PathError("stat", dir_, ENOTDIR));
  if (opened.st_dev != named.st_dev || opened.st_ino != named.st_ino) {
    return Fail(
        core::Wrapped(fmt::format("docs directory {} is no longer the directory opened", dir_),
                      core::Error(ErrRootReplaced)));
  }
  return {};
}

Result<void> Library::Walk(const std::function<Result<void>(const Entry&)>& fn) const {
  std::string rel;
  return walkDir(rel, 0, fn, nullptr);
}

Result<void> Library::Walk(const std::function<Result<void>(const Entry&)>& fn,
                           const std::function<void(const Skipped&)>& skipped) const {
  std::string rel;
  // An empty std::function counts as no callback, so walkDir never calls an empty one.
  return walkDir(rel, 0, fn, skipped ? &skipped : nullptr);
}

// Only DT_LNK entries are resolved; pipes, sockets and devices are reported as special without any
// lookup.
std::string_view Library::skipReason(const std::string& rel, unsigned char type) const {
  if (type != DT_LNK) return kSkipSpecial;
  // Resolved without opening anything: beneath the root, following links.
  int fd = openBeneath(root_.fd(), rel, O_PATH);
  if (fd >= 0) {
    ::close(fd);
    return kSkipLink;
  }
  return errno == EXDEV ? kSkipOutside : kSkipDangling;
}

Result<void> Library::WalkVersion(std::string_view product, std::string_view version,
                                  const std::function<Result<void>(const Entry&)>& fn) const {
  // The same checks as acceptableArgs, with no further path.
  if (!validSegments(product) || !validSegments(version) ||
      product.find('/') != std::string_view::npos || version.find('/') != std::string_view::npos) {
    return Fail(ErrDocNotFound);
  }
  std::string rel = std::string(product) + "/" + std::string(version);
  // Starting at depth 2 makes the files directly in the version directory documents, as in a full
  // Walk.
  return walkDir(rel, 2, fn, nullptr);
}

Result<void> Library::walkDir(std::string& rel, int depth,
                              const std::function<Result<void>(const Entry&)>& fn,
                              const std::function<void(const Skipped&)>* skipped) const {
  // Depth 0 is the docs directory, 1 a product and 2 a version. Only at depth 2 and below are
  // files documents, so only there are they stat'ed.
  auto listed = listDir(root_.fd(), rel, /*statDocs=*/depth >= 2);
  if (!listed) return Fail(listed.error());
  for (const Listed& l : *listed) {
    // rel is one buffer shared by the whole recursion: each entry's name is appended and cut off
    // again before the next entry. That restore also happens before an error is returned.
    size_t mark = rel.size();
    if (!rel.empty()) rel += '/';
    rel += l.name;
    Result<void> r;
    if (l.type == DT_DIR) {
      // A directory named "assets" is passed over at any depth, product level included, so images
      // below it are never walked as pages.
      if (l.name != "assets") r = walkDir(rel, depth + 1, fn, skipped);
    } else if (l.type == DT_REG && depth >= 2) {
      if (auto format = formatFor(l.name)) {
        if (l.statErr != 0) {
          r = Fail(core::PathError("lstat", rel, l.statErr));
        } else {
          // rel is product/version/slug.ext
          size_t s1 = rel.find('/');
          size_t s2 = rel.find('/', s1 + 1);
          std::string_view file = std::string_view(rel).substr(s2 + 1);
          Entry e;
          e.Product = rel.substr(0, s1);
          e.Version = rel.substr(s1 + 1, s2 - s1 - 1);
          // The slug keeps the file name's case; only the extension found by extensionOf is cut
          // off.
          e.Slug = std::string(file.substr(0, file.size() - extensionOf(file).size()));
          e.Format = std::string(*format);
          e.Size = static_cast<int64_t>(l.st.st_size);
          e.ModTime = modTimeOf(l.st);
          r = fn(e);
        }
      }
    } else if (skipped != nullptr && depth >= 2 && l.type != DT_REG && formatFor(l.name)) {
      (*skipped)({rel, skipReason(rel, l.type)});
    }
    rel.resize(mark);
    if (!r) return r;
  }
  return {};
}

Result<Library::Opened> Library::openDocument(std::string_view product, std::string_view version,
                                              std::string_view slug) const {
  // The arguments are refused before any path is built; openBeneath then keeps even accepted paths
  // inside the root.
  if (!acceptableArgs(product, version, slug)) return Fail(ErrDocNotFound);
  std::string base = fmt::format("{}/{}/{}", product, version, slug);
  for (const auto& f : kFormats) {
    // O_NONBLOCK keeps a pipe named like a document from blocking the open, and O_NOCTTY keeps a
    // terminal from being taken as the controlling one. Any failure to open moves on to the next
    // extension.
    File file(openBeneath(root_.fd(), base + std::string(f.ext), O_RDONLY | O_NONBLOCK | O_NOCTTY));
    if (!file) continue;
    struct stat st {};
    // The type is checked on the open descriptor, so the file checked is the file later read. A
    // directory or device named slug.md lets the next format be tried.
    if (fstat(file.fd(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    Opened o;
    o.File = std::move(file);
    o.Entry.Product = std::string(product);
    o.Entry.Version = std::string(version);
    o.Entry.Slug = std::string(slug);
    o.Entry.Format = std::string(f.format);
    o.Entry.Size = static_cast<int64_t>(st.st_size);
    o.Entry.ModTime = modTimeOf(st);
    return o;
  }
  return Fail(ErrDocNotFound);
}

Result<RawDocument> Library::Read(std::string_view product, std::string_view version,
                                  std::string_view slug) const {
  auto opened = openDocument(product, version, slug);
  if (!opened) return Fail(opened.error());
  RawDocument doc;
  // A read error is reported as ErrDocNotFound, not as the system error, in keeping with the
  // library's single refusal.
  if (!readAll(opened->File.fd(), doc.Data, static_cast<size_t>(opened->Entry.Size))) {
    return Fail(ErrDocNotFound);
  }
  doc.Entry = std::move(opened->Entry);
  return doc;
}

Result<Entry> Library::Served(std::string_view product, std::string_view version,
                              std::string_view slug) const {
  auto opened = openDocument(product, version, slug);
  if (!opened) return Fail(opened.error());
  return std::move(opened->Entry);
}

Result<Asset> Library::OpenAsset(std::string_view product, std::string_view version,
                                 std::string_view path) const {
  // A path with no listed image extension is refused before anything is opened.
  if (!acceptableArgs(product, version, path)) return Fail(ErrDocNotFound);
  std::string ext = core::ASCIILower(extensionOf(path));
  const AssetType* type = nullptr;
  for (const auto& t : kAssetTypes) {
    if (ext == t.ext) type = &t;
  }
  if (type == nullptr) return Fail(ErrDocNotFound);
  File file(openBeneath(root_.fd(), fmt::format("{}/{}/{}", product, version, path),
                        O_RDONLY | O_NONBLOCK | O_NOCTTY));
  if (!file) return Fail(ErrDocNotFound);
  struct stat st {};
  if (fstat(file.fd(), &st) != 0 || !S_ISREG(st.st_mode)) return Fail(ErrDocNotFound);
  // Reads of the caller should block as usual.
  int fl = fcntl(file.fd(), F_GETFL);
  if (fl >= 0) fcntl(file.fd(), F_SETFL, fl & ~O_NONBLOCK);
  Asset a;
  a.File = std::move(file);
  a.ContentType = std::string(type->contentType);
  a.ModTime = modTimeOf(st);
  return a;
}

Result<VersionMap> Library::Versions() const {
  VersionMap out;
  // Only entries classed as directories count, at both levels, so symbolic links to directories
  // are left out. A product without version directories is left out, and version names keep
  // listDir's byte-wise order.
  auto products = listDir(root_.fd(), "", false);
  if (!products) return Fail(products.error());
  for (const Listed& p : *products) {
    if (p.type != DT_DIR) continue;
    auto versions = listDir(root_.fd(), p.name, false);
    if (!versions) return Fail(versions.error());
    std::vector<std::string> names;
    for (const Listed& v : *versions) {
      if (v.type == DT_DIR) names.push_back(v.name);
    }
    if (!names.empty()) out.emplace(p.name, std::move(names));
  }
  return out;
}

Result<std::string> Library::ReadFile(std::string_view rel) const {
  // The path is not checked with validSegments; openBeneath alone keeps it below the root, and its
  // errno goes into the error.
  File file(openBeneath(root_.fd(), rel, O_RDONLY | O_NONBLOCK | O_NOCTTY));
  if (!file) return Fail(core::PathError("open", rel, errno));
  struct stat st {};
  if (fstat(file.fd(), &st) != 0) return Fail(core::PathError("stat", rel, errno));
  if (S_ISDIR(st.st_mode)) return Fail(core::PathError("read", rel, EISDIR));
  if (!S_ISREG(st.st_mode)) return Fail(core::PathError("read", rel, EINVAL));
  std::string data;
  if (!readAll(file.fd(), data, static_cast<size_t>(st.st_size))) {
    return Fail(core::PathError("read", rel, errno));
  }
  return data;
}

Result<std::vector<Library::DirEntry>> Library::ReadDir(std::string_view rel) const {
  // "." is mapped to the empty path, which listDir opens as the root and shows as ".".
  auto listed = listDir(root_.fd(), rel == "." ? std::string_view{} : rel, false);
  if (!listed) return Fail(listed.error());
  std::vector<DirEntry> out;
  out.reserve(listed->size());
  for (Listed& l : *listed) {
    // Links, and entries that could not be classed, get both flags false.
    out.push_back(DirEntry{std::move(l.name), l.type == DT_DIR, l.type == DT_REG});
  }
  return out;
}

}  // namespace tessary::docs
