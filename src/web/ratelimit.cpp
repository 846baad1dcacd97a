/*
 * Failures are counted per key in a map of failure-time deques, with a list ordering keys by their
 * last failure, most recent first, all under one mutex. allow and fail prune only their own key.
 * fail moves the key to the front or inserts it, evicting from the back when the table is full.
 * sweep trims stale keys from the back, and a background jthread can run it on a timer.
 */
#include "web/ratelimit.h"

#include <algorithm>

namespace tessary::web {

// ---- attemptLimiter -----------------------------------------------------------------------------

attemptLimiter::attemptLimiter(Options opts) : opts_(std::move(opts)) {}

attemptLimiter::~attemptLimiter() = default;

core::Time attemptLimiter::now() const {
  return opts_.now ? opts_.now() : std::chrono::system_clock::now();
}

// A failure exactly at the cutoff is dropped, so one a full window old no longer counts. When this
// returns 0 the map iterator is erased and must not be used.
size_t attemptLimiter::prune(std::unordered_map<std::string, entry>::iterator it,
                             core::Time cutoff) {
  auto& times = it->second.failures;
  while (!times.empty() && times.front() <= cutoff) times.pop_front();
  if (!times.empty()) return times.size();
  order_.erase(it->second.position);
  failures_.erase(it);
  return 0;
}

bool attemptLimiter::allow(const std::string& key) {
  const core::Time cutoff = now() - opts_.window;
  std::lock_guard lock(mu_);
  auto it = failures_.find(key);
  return it == failures_.end() || prune(it, cutoff) < opts_.max;
}

void attemptLimiter::fail(const std::string& key) {
  const core::Time t = now();
  std::lock_guard lock(mu_);
  auto it = failures_.find(key);
  // A zero from prune means the entry was erased, so the else branch inserts the key afresh and
  // reassigns it.
  if (it != failures_.end() && prune(it, t - opts_.window) > 0) {
    order_.splice(order_.begin(), order_, it->second.position);
  } else {
    if (failures_.size() >= opts_.maxKeys && !order_.empty()) {
      // Full: the key whose last failure is oldest makes room.
      failures_.erase(order_.back());
      order_.pop_back();
    }
    order_.push_front(key);
    it = failures_.emplace(key, entry{.failures = {}, .position = order_.begin()}).first;
  }
  it->second.failures.push_back(t);
  // Only the newest `max` failures decide: the block ends when the oldest of them ages out.
  while (it->second.failures.size() > opts_.max) it->second.failures.pop_front();
}

void attemptLimiter::sweep() {
  const core::Time cutoff = now() - opts_.window;
  std::lock_guard lock(mu_);
  // Keys are in order of their last failure, so the stale ones are all at the end.
  while (!order_.empty()) {
    auto it = failures_.find(order_.back());
    // Every held key has at least one failure, because prune erases empty entries and fail pushes
    // right after inserting, so back() is never taken on an empty deque.
    if (it->second.failures.back() > cutoff) break;
    failures_.erase(it);
    order_.pop_back();
  }
}

size_t attemptLimiter::size() {
  std::lock_guard lock(mu_);
  return failures_.size();
}

void attemptLimiter::startSweeping(std::chrono::nanoseconds every) {
  sweeper_ = std::jthread([this, every](const std::stop_token& stop) {
    std::unique_lock lock(sweepMu_);
    // The predicate is never true, so each wait ends by timeout or stop. The loop ends once the
    // jthread's destructor requests stop.
    while (!sweepWake_.wait_for(lock, stop, every, [] { return false; }) &&
           !stop.stop_requested()) {
      lock.unlock();
      sweep();
      lock.lock();
    }
  });
}

}  // namespace tessary::web
