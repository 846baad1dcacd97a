/*
 * Wraps a glibc pthread read-write lock of the writer-preferring, non-recursive kind. Each method
 * maps onto a single pthread call. The try_ variants report success only when the call returns 0,
 * and both unlocks use pthread_rwlock_unlock, which releases whichever mode is held.
 */
#include "core/rwlock.h"

namespace tessary::core {

RWLock::RWLock() {
  pthread_rwlockattr_t attr;
  pthread_rwlockattr_init(&attr);
  pthread_rwlockattr_setkind_np(&attr, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
  pthread_rwlock_init(&lock_, &attr);
  pthread_rwlockattr_destroy(&attr);
}

RWLock::~RWLock() { pthread_rwlock_destroy(&lock_); }

void RWLock::lock() { pthread_rwlock_wrlock(&lock_); }
bool RWLock::try_lock() { return pthread_rwlock_trywrlock(&lock_) == 0; }
void RWLock::unlock() { pthread_rwlock_unlock(&lock_); }
void RWLock::lock_shared() { pthread_rwlock_rdlock(&lock_); }
bool RWLock::try_lock_shared() { return pthread_rwlock_tryrdlock(&lock_) == 0; }
void RWLock::unlock_shared() { pthread_rwlock_unlock(&lock_); }

}  // namespace tessary::core
