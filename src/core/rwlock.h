// A readers-writer lock that prefers writers: once a writer waits, new readers wait behind it,
// so that a steady stream of readers can never starve a writer (std::shared_mutex on glibc
// prefers readers). The search index holds it shared for each search and exclusively for each
// commit.
//
//   core::RWLock lock;
//   { std::shared_lock<core::RWLock> read(lock); ... }   // many at once
//   { std::unique_lock<core::RWLock> write(lock); ... }  // alone
//
// It meets the SharedMutex requirements; it is not recursive (a thread that holds it must not
// take it again, shared or not).
#pragma once

#include <pthread.h>

namespace tessary::core {

class RWLock {
 public:
  RWLock();
  ~RWLock();
  RWLock(const RWLock&) = delete;
  RWLock& operator=(const RWLock&) = delete;

  void lock();
  bool try_lock();
  void unlock();
  void lock_shared();
  bool try_lock_shared();
  void unlock_shared();

 private:
  pthread_rwlock_t lock_;
};

}  // namespace tessary::core
