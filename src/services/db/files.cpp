#include "services/db/files.h"

#include <sys/stat.h>
#include <cerrno>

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
    auto parent = MkdirAll(path.substr(0, pend), mode);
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

}  // namespace tessary::services::db
