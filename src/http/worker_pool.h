// WorkerPool: the server's threads that run request handlers (internal to http::Server).
//
//   WorkerPool pool(8);
//   pool.Submit([] { ... });   // runs on one of the threads, in submission order
//
// The threads are detached so that a handler stuck past the shutdown deadline never keeps the
// process from exiting; destroying the pool lets them finish what is queued, then end.
// Submit is safe from any thread.
#pragma once

#include <functional>
#include <memory>

namespace tessary::http {

class WorkerPool {
 public:
  using Task = std::move_only_function<void()>;

  explicit WorkerPool(int threads);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void Submit(Task t);

 private:
  struct State;
  std::shared_ptr<State> st_;
};

// Keeps `p` alive until the process ends, for state that threads past the shutdown deadline may
// still use. It stays reachable, so a leak checker does not count it as lost.
void KeepUntilExit(std::shared_ptr<void> p);

}  // namespace tessary::http
