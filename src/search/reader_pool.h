// Reader handles on one index directory, kept for reuse between searches.
//
// Internal to the search engine. Every member may be called from any number of threads at once.
#pragma once

#include <xapian.h>

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace tessary::search {

class ReaderPool {
 public:
  explicit ReaderPool(std::string dir) : dir_(std::move(dir)) {}

  // A kept reader, or a new one on the directory (which may throw a Xapian error). A kept reader
  // may be behind the latest commit: reopen it before use.
  std::unique_ptr<Xapian::Database> acquire();
  // Keeps `db` for a later acquire.
  void release(std::unique_ptr<Xapian::Database> db);
  // Drops every kept reader.
  void clear();

 private:
  std::string dir_;
  std::mutex mu_;
  std::vector<std::unique_ptr<Xapian::Database>> pool_;
};

}  // namespace tessary::search
