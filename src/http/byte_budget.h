// ByteBudget: bytes shared by all of the server's connections (request bodies being read,
// answers being buffered), internal to http::Server.
//
//   ByteBudget bodies(32 << 20);
//   Charge charge(bodies);                 // one holder's share, released when it goes
//   if (!charge.Grow(contentLength)) ...   // over the cap: refuse (503)
//
// A holder raises its share step by step; a step that would pass the cap fails unless the
// holder is alone, so that one large request can still be served on a quiet server.
// ByteBudget is safe from any thread; a Charge belongs to one holder.
#pragma once

#include <atomic>
#include <cstddef>

namespace tessary::http {

class ByteBudget {
 public:
  explicit ByteBudget(size_t cap) : cap_(cap) {}
  // Raises `held` to `want`; false (and `held` unchanged) when that would pass the cap while
  // others hold bytes too.
  bool Grow(size_t& held, size_t want);
  void Release(size_t& held);
  size_t Used() const { return used_.load(); }

 private:
  size_t cap_;
  std::atomic<size_t> used_{0};
};

// One holder's share of a ByteBudget, released when it goes.
class Charge {
 public:
  explicit Charge(ByteBudget& b) : b_(b) {}
  ~Charge() { b_.Release(held_); }
  Charge(const Charge&) = delete;
  Charge& operator=(const Charge&) = delete;
  bool Grow(size_t want) { return b_.Grow(held_, want); }
  void Release() { b_.Release(held_); }

 private:
  ByteBudget& b_;
  size_t held_ = 0;
};

}  // namespace tessary::http
