// The directory an index lives in: its identity, whether it holds an index and whether that
// index reads, and moving an unreadable one aside.
//
// Internal to the search engine.
#pragma once

#include <sys/types.h>
#include <xapian.h>

#include <string>

#include "core/error.h"

namespace tessary::search {

// The identity of a directory, to notice one removed or replaced under the open index.
struct DirId {
  dev_t dev = 0;
  ino_t ino = 0;
  bool ok = false;

  bool operator==(const DirId&) const = default;
};

// The identity of `dir`; not ok when it is no directory.
DirId identify(const std::string& dir);

// The file every index directory holds (Xapian's glass backend).
bool holdsIndex(const std::string& dir);

// Whether an error met while opening or first reading an index means that its files cannot be
// read: corrupt, of an unknown format, or refused although the directory holds an index (or,
// with `known`, although the directory held this index before). A directory locked by another
// process, an unknown one that holds no index and operating-system refusals of an index are not.
bool unreadable(const Xapian::Error& e, const std::string& dir, bool known);

// Reads a little of every table of the index in `dir`, so that a damaged file shows at once.
// Throws the Xapian error met.
void probe(const std::string& dir);

// Moves an unreadable index out of the way, beside it: "<dir>.corrupt-<UTC time>". Answers the
// new path.
core::Result<std::string> moveAside(const std::string& dir);

}  // namespace tessary::search
