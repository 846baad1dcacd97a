// A queue between threads that ends with a Context.
//
//   core::Channel<Job> jobs(/*capacity=*/0, ctx);
//   producer:  for (Job& j : all) if (!jobs.Send(std::move(j))) break;  jobs.Close();
//   consumer:  while (auto j = jobs.Recv(/*observeCtx=*/true)) Handle(*j);
//
// Send waits while the queue holds `capacity` items; with a capacity of 0 it waits until a
// receiver has taken the item (a hand-over). Recv waits for an item. Both give up when the queue
// is closed, and when the context ends (Recv only when asked to): a cancellation and a passing
// deadline wake every waiting thread at once. All operations are safe to call from several
// threads; the channel must outlive the threads that use it.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>

#include "core/context.h"

namespace tessary::core {

template <class T>
class Channel {
 public:
  Channel(size_t capacity, Context ctx)
      : cap_(capacity), ctx_(std::move(ctx)), onStop_(ctx_.StopToken(), Waker{this}) {}
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  // False when the item could not be handed over (context ended or channel closed); with a
  // capacity of 0, also when the context ended or the channel closed before a receiver took it.
  bool Send(T v) {
    std::unique_lock lk(mu_);
    const size_t limit = cap_ == 0 ? 1 : cap_;
    waitUntil(lk, [&] { return closed_ || q_.size() < limit; });
    if (closed_ || ctx_.Done()) return false;
    q_.push_back(std::move(v));
    const uint64_t mine = ++sent_;
    cv_.notify_all();
    if (cap_ == 0) waitUntil(lk, [&] { return closed_ || taken_ >= mine; });
    return true;
  }

  // The next item; nullopt once the channel is closed and drained, or (with observeCtx) once
  // the context ended.
  std::optional<T> Recv(bool observeCtx) {
    std::unique_lock lk(mu_);
    if (observeCtx) {
      waitUntil(lk, [&] { return closed_ || !q_.empty(); });
      if (ctx_.Done()) return std::nullopt;
    } else {
      cv_.wait(lk, [&] { return closed_ || !q_.empty(); });
    }
    if (q_.empty()) return std::nullopt;
    T v = std::move(q_.front());
    q_.pop_front();
    ++taken_;
    cv_.notify_all();
    return v;
  }

  // Ends the channel: senders give up, receivers drain what is queued and then get nullopt.
  void Close() {
    std::lock_guard lk(mu_);
    closed_ = true;
    cv_.notify_all();
  }

 private:
  struct Waker {
    Channel* c;
    void operator()() const {
      std::lock_guard lk(c->mu_);
      c->cv_.notify_all();
    }
  };

  // Waits until `ready` holds or the context ends: its cancellation notifies (through onStop_),
  // its deadline is waited for.
  template <class Pred>
  void waitUntil(std::unique_lock<std::mutex>& lk, Pred ready) {
    auto done = [&] { return ready() || ctx_.Done(); };
    if (auto deadline = ctx_.Deadline()) {
      cv_.wait_until(lk, *deadline, done);
    } else {
      cv_.wait(lk, done);
    }
  }

  const size_t cap_;
  Context ctx_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<T> q_;
  uint64_t sent_ = 0;
  uint64_t taken_ = 0;
  bool closed_ = false;
  std::stop_callback<Waker> onStop_;  // last: it may run at once and needs the members above
};

}  // namespace tessary::core
