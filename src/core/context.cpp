/*
 * Backs each Context with a shared State holding a stop_source, an optional deadline and a mutex
 * with a condition variable for Wait and WaitFor. Children hook a stop callback onto the parent's
 * token, so a Cancel runs down the tree, while a deadline is only checked when queried.
 */
#include "core/context.h"

#include <condition_variable>
#include <mutex>

namespace tessary::core {

struct Context::State {
  std::stop_source source;
  std::optional<Clock::time_point> deadline;
  std::shared_ptr<State> parent;  // keeps the parent's callback target alive
  std::optional<std::stop_callback<std::function<void()>>> onParentStop;
  std::mutex mu;
  std::condition_variable cv;

  void cancel() {
    {
      // The stop is requested under the lock, so a waiter that has just seen no stop request
      // cannot miss the notify.
      std::lock_guard lock(mu);
      source.request_stop();
    }
    cv.notify_all();
  }
};

Context Context::Background() {
  // A fresh state each time, so that a Cancel on one background context affects nobody else.
  return Context(std::make_shared<State>());
}

Context Context::WithCancel() const {
  auto child = std::make_shared<State>();
  child->deadline = s_->deadline;
  child->parent = s_;
  // A weak pointer, because the callback lives inside the child's own State; if the parent has
  // already stopped, emplace runs it at once and the child starts cancelled.
  std::weak_ptr<State> weak = child;
  child->onParentStop.emplace(s_->source.get_token(), [weak] {
    if (auto c = weak.lock()) c->cancel();
  });
  return Context(child);
}

Context Context::WithTimeout(Clock::duration d) const {
  Context c = WithCancel();
  auto at = Clock::now() + d;
  // The earlier deadline wins: a parent ending in 5s and a d of 1h leave 5s.
  if (!c.s_->deadline || at < *c.s_->deadline) c.s_->deadline = at;
  return c;
}

void Context::Cancel() const { s_->cancel(); }

std::optional<Error> Context::Err() const {
  if (s_->source.stop_requested()) return Error(ErrCanceled);
  if (s_->deadline && Clock::now() >= *s_->deadline) return Error(ErrDeadlineExceeded);
  return std::nullopt;
}

std::optional<Context::Clock::time_point> Context::Deadline() const { return s_->deadline; }

bool Context::WaitFor(Clock::duration d) const {
  auto until = Clock::now() + d;
  if (s_->deadline && *s_->deadline < until) until = *s_->deadline;
  std::unique_lock lock(s_->mu);
  s_->cv.wait_until(lock, until, [&] { return s_->source.stop_requested(); });
  lock.unlock();
  return Done();
}

void Context::Wait() const {
  std::unique_lock lock(s_->mu);
  if (s_->deadline) {
    s_->cv.wait_until(lock, *s_->deadline, [&] { return s_->source.stop_requested(); });
  } else {
    s_->cv.wait(lock, [&] { return s_->source.stop_requested(); });
  }
}

std::stop_token Context::StopToken() const { return s_->source.get_token(); }

}  // namespace tessary::core
