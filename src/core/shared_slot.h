// A shared pointer that many threads read while one replaces it: each reader gets a whole value
// (a copy that keeps it alive), never a half-replaced one. Readers take a short lock, long enough
// to copy the pointer; the value a replacement displaces is released outside the lock.
//
//   core::SharedSlot<const Catalog> catalog;
//   catalog.store(std::make_shared<const Catalog>(...));   // writer
//   std::shared_ptr<const Catalog> c = catalog.load();     // any thread
//
// Used instead of std::atomic<std::shared_ptr>, whose lock in this standard library is released
// without ordering after a read, so that a later replacement is not ordered after it.
#pragma once

#include <memory>
#include <mutex>
#include <utility>

namespace tessary::core {

template <class T>
class SharedSlot {
 public:
  SharedSlot() = default;
  explicit SharedSlot(std::shared_ptr<T> value) : value_(std::move(value)) {}
  SharedSlot(const SharedSlot&) = delete;
  SharedSlot& operator=(const SharedSlot&) = delete;

  std::shared_ptr<T> load() const {
    std::lock_guard lock(mu_);
    return value_;
  }

  void store(std::shared_ptr<T> value) {
    {
      std::lock_guard lock(mu_);
      value_.swap(value);
    }
    // `value` now holds the displaced pointer; it is released here, outside the lock.
  }

 private:
  mutable std::mutex mu_;
  std::shared_ptr<T> value_;
};

}  // namespace tessary::core
