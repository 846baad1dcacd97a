/*
 * Keeps a shared byte total that holders raise with a compare-and-swap loop, and that each holder
 * lowers by its whole share when it releases.
 */
#include "http/byte_budget.h"

namespace tessary::http {

bool ByteBudget::Grow(size_t& held, size_t want) {
  if (want <= held) return true;
  size_t add = want - held;
  size_t cur = used_.load();
  do {
    // cur == held means this holder owns every used byte, so the cap is waived. For example, with
    // cap 10 and an empty budget, a first Grow to 50 succeeds.
    if (cur + add > cap_ && cur != held) return false;
  } while (!used_.compare_exchange_weak(cur, cur + add));
  held = want;
  return true;
}

void ByteBudget::Release(size_t& held) {
  used_ -= held;
  held = 0;
}

}  // namespace tessary::http
