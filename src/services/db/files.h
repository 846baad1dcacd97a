// File helpers of the database setup, with errors worded like "mkdir /data/db: permission denied".
#pragma once

#include <sys/types.h>
#include <string>
#include <string_view>

#include "core/error.h"

namespace tessary::services::db {

// Creates `path` with `mode` and its missing parents with 0755 (both before the umask). A path
// that exists as anything but a directory is an error ("mkdir <path>: not a directory").
Result<void> MkdirAll(const std::string& path, mode_t mode);

// Makes the tree at `dir` private to its owner: `dir` and every directory below it 0700, every
// other file 0600 (symbolic links are neither followed nor changed). Returns how many modes it
// changed. Errors: "chmod <path>: <reason>", "walk <dir>: <reason>".
Result<int64_t> RestrictTree(const std::string& dir);

}  // namespace tessary::services::db
