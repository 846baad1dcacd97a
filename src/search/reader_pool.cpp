/*
 * Keeps a mutex-guarded stack of Xapian readers on one directory: acquire pops the most recently
 * released reader, or opens a new one when the stack is empty.
 */
#include "search/reader_pool.h"

namespace tessary::search {

std::unique_ptr<Xapian::Database> ReaderPool::acquire() {
  {
    std::lock_guard lk(mu_);
    if (!pool_.empty()) {
      auto db = std::move(pool_.back());
      pool_.pop_back();
      return db;
    }
  }
  // Opened after the lock is dropped, so a slow open does not hold up other threads.
  return std::make_unique<Xapian::Database>(dir_);
}

void ReaderPool::release(std::unique_ptr<Xapian::Database> db) {
  std::lock_guard lk(mu_);
  pool_.push_back(std::move(db));
}

void ReaderPool::clear() {
  std::lock_guard lk(mu_);
  pool_.clear();
}

}  // namespace tessary::search
