// The limit on wrong guest codes, and the client key it counts them under.
//
//   attemptLimiter limiter({.max = 20, .window = std::chrono::seconds(60)});
//   const std::string key = http::ClientKey(r.RemoteAddr(), r.Header("X-Forwarded-For"), trusted);
//   if (!limiter.allow(key)) { /* 429 */ }
//   ... limiter.fail(key);                       // after a wrong code
//
// A client may make attempts while fewer than `max` of its failures lie within the last
// `window`. Each key keeps at most `max` failure times (the newest), which is all the rule ever
// looks at. The table holds at most `maxKeys` keys: a failure from a new key when it is full
// evicts the key whose last failure is oldest. Keys whose failures have all aged out are dropped
// by sweep, which the owner runs on a timer (startSweeping); allow and fail only touch their own
// key, so no request pays for the whole table.
//
// The client key is http::ClientKey (http/client_ip.h).
//
// All operations are safe to call from any number of threads.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <unordered_map>

#include "core/timefmt.h"

namespace tessary::web {

class attemptLimiter {
 public:
  struct Options {
    size_t max = 20;  // failures that block further attempts
    std::chrono::nanoseconds window = std::chrono::seconds(60);  // how long a failure counts
    size_t maxKeys = 10000;                                      // the most keys the table holds
    std::function<core::Time()> now;                             // empty: the system clock
  };

  explicit attemptLimiter(Options opts);
  ~attemptLimiter();
  attemptLimiter(const attemptLimiter&) = delete;
  attemptLimiter& operator=(const attemptLimiter&) = delete;

  // Whether `key` may make an attempt now: fewer than max failures within the window.
  bool allow(const std::string& key);
  // Records a failure of `key` at the current time.
  void fail(const std::string& key);
  // Drops the keys whose failures have all aged out.
  void sweep();
  // The number of keys held.
  size_t size();

  // Runs sweep every `every` on a thread of its own until the limiter is destroyed.
  void startSweeping(std::chrono::nanoseconds every);

 private:
  struct entry {
    std::deque<core::Time> failures;            // oldest first, at most max
    std::list<std::string>::iterator position;  // in order_
  };

  core::Time now() const;
  // Drops the failures of `it` at or before the cutoff; erases the key when none is left.
  // Returns the failures left (0 when erased). Called with mu_ held.
  size_t prune(std::unordered_map<std::string, entry>::iterator it, core::Time cutoff);

  const Options opts_;
  std::mutex mu_;
  std::unordered_map<std::string, entry> failures_;
  std::list<std::string> order_;  // keys by their last failure, most recent first

  std::mutex sweepMu_;
  std::condition_variable_any sweepWake_;
  std::jthread sweeper_;  // last: stopped and joined before the table goes away
};

}  // namespace tessary::web
