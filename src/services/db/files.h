// File helpers of the database setup, with errors worded like "mkdir /data/db: permission denied".
#pragma once

#include <sys/types.h>
#include <string>
#include <string_view>

#include "core/error.h"

namespace tessary::services::db {

// Creates `path` and its missing parents with `mode` (before the umask). A path that exists as
// anything but a directory is an error ("mkdir <path>: not a directory").
Result<void> MkdirAll(const std::string& path, mode_t mode);

}  // namespace tessary::services::db
