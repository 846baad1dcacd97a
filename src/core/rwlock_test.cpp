#include "core/rwlock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <vector>

namespace tessary::core {
namespace {

using namespace std::chrono_literals;

TEST(RWLockTest, ReadersShareWritersExclude) {
  RWLock lock;
  {
    std::shared_lock<RWLock> a(lock);
    EXPECT_TRUE(lock.try_lock_shared());
    lock.unlock_shared();
    EXPECT_FALSE(lock.try_lock());
  }
  {
    std::unique_lock<RWLock> w(lock);
    EXPECT_FALSE(lock.try_lock_shared());
  }
  EXPECT_TRUE(lock.try_lock());
  lock.unlock();

  // Writers from several threads never overlap with each other or with readers.
  long counter = 0;
  std::atomic<bool> torn{false};
  std::vector<std::jthread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 500; ++i) {
        std::unique_lock<RWLock> w(lock);
        long before = counter;
        counter = before + 1;
      }
    });
    threads.emplace_back([&] {
      for (int i = 0; i < 500; ++i) {
        std::shared_lock<RWLock> r(lock);
        long a = counter;
        std::this_thread::yield();
        if (counter != a) torn = true;
      }
    });
  }
  threads.clear();
  EXPECT_EQ(counter, 2000);
  EXPECT_FALSE(torn);
}

// Once a writer waits, a new reader is kept out until the writer had its turn, even while an
// earlier reader still holds the lock (a reader-preferring lock lets the new reader in).
TEST(RWLockTest, WaitingWriterGoesBeforeNewReaders) {
  RWLock lock;
  lock.lock_shared();
  std::atomic<bool> wrote{false};
  std::jthread writer([&] {
    std::unique_lock<RWLock> w(lock);
    wrote = true;
  });
  // Wait until the writer queues: from then on a new reader is refused.
  bool refused = false;
  for (int i = 0; i < 10000 && !refused; ++i) {
    if (lock.try_lock_shared()) {
      lock.unlock_shared();
      std::this_thread::sleep_for(1ms);
    } else {
      refused = true;
    }
  }
  EXPECT_TRUE(refused) << "a new reader got in while a writer waited";
  EXPECT_FALSE(wrote);
  lock.unlock_shared();
  writer.join();
  EXPECT_TRUE(wrote);
  EXPECT_TRUE(lock.try_lock_shared());
  lock.unlock_shared();
}

}  // namespace
}  // namespace tessary::core
