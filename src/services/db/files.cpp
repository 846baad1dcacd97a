#include "services/db/files.h"

#include <ftw.h>
#include <sys/stat.h>

#include <cerrno>
#include <optional>

namespace tessary::services::db {

Result<void> MkdirAll(const std::string& path, mode_t mode) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return Fail(core::PathError("mkdir", path, ENOTDIR));
  }
  // Create the parent first ("a/b/" and "a//b" have the parent "a").
  size_t end = path.size();
  while (end > 1 && path[end - 1] == '/') --end;
  size_t slash = path.rfind('/', end - 1);
  if (slash != std::string::npos && slash > 0) {
    size_t pend = slash;
    while (pend > 1 && path[pend - 1] == '/') --pend;
    auto parent = MkdirAll(path.substr(0, pend), 0755);
    if (!parent) return parent;
  }
  if (::mkdir(path.c_str(), mode) != 0) {
    int err = errno;
    // Another process may have created it meanwhile.
    if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return Fail(core::PathError("mkdir", path, err));
  }
  return {};
}

namespace {

// nftw offers no closure: the walk's state lives on the walking thread.
thread_local int64_t tChanged = 0;
thread_local std::optional<Error> tFailure;

int restrictOne(const char* path, const struct stat* st, int type, struct FTW*) {
  mode_t want;
  if (type == FTW_D || type == FTW_DP) {
    want = 0700;
  } else if (type == FTW_F) {
    want = 0600;
  } else {
    return 0;  // symbolic links and what cannot be examined stay as they are
  }
  if ((st->st_mode & 07777) == want) return 0;
  if (::chmod(path, want) != 0) {
    tFailure = core::PathError("chmod", path, errno);
    return 1;
  }
  ++tChanged;
  return 0;
}

}  // namespace

Result<int64_t> RestrictTree(const std::string& dir) {
  tChanged = 0;
  tFailure.reset();
  int rc = ::nftw(dir.c_str(), restrictOne, 16, FTW_PHYS);
  if (tFailure) return Fail(*tFailure);
  if (rc != 0) return Fail(core::PathError("walk", dir, errno));
  return tChanged;
}

}  // namespace tessary::services::db
