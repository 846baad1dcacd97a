/*
 * Runs submitted tasks on detached threads that share one locked queue. The destructor only sets
 * stop, and each thread leaves once the queue is empty, so queued tasks still run afterwards.
 */
#include "http/worker_pool.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace tessary::http {

struct WorkerPool::State {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<Task> q;
  bool stop = false;
};

WorkerPool::WorkerPool(int threads) : st_(std::make_shared<State>()) {
  for (int i = 0; i < threads; ++i) {
    // Each thread holds its own reference to State, which keeps the queue alive after the pool is
    // destroyed.
    std::thread([st = st_] {
      std::unique_lock lock(st->mu);
      for (;;) {
        st->cv.wait(lock, [&] { return st->stop || !st->q.empty(); });
        if (st->q.empty()) return;  // stopped and drained
        Task t = std::move(st->q.front());
        st->q.pop_front();
        lock.unlock();
        t();
        // The task's captures are released before the lock is taken again.
        t = nullptr;
        lock.lock();
      }
    }).detach();
  }
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(st_->mu);
    st_->stop = true;
  }
  st_->cv.notify_all();
}

void WorkerPool::Submit(Task t) {
  {
    std::lock_guard lock(st_->mu);
    st_->q.push_back(std::move(t));
  }
  st_->cv.notify_one();
}

void KeepUntilExit(std::shared_ptr<void> p) {
  static std::mutex mu;
  // The vector is never freed, so the objects it holds live until the process exits.
  static auto* kept = new std::vector<std::shared_ptr<void>>();
  std::lock_guard lock(mu);
  kept->push_back(std::move(p));
}

}  // namespace tessary::http
