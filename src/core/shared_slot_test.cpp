#include "core/shared_slot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace tessary::core {
namespace {

// Readers racing a writer always see a whole value that one store put there, and every value
// is freed once nothing holds it (run under the thread sanitizer, a torn or unordered access
// is reported).
TEST(SharedSlot, ReadersSeeWholeValuesWhileAWriterReplacesThem) {
  SharedSlot<const std::string> slot(std::make_shared<const std::string>("v0"));
  std::weak_ptr<const std::string> first = slot.load();
  std::atomic<bool> done{false};
  std::vector<std::jthread> readers;
  std::atomic<int> bad{0};
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&] {
      while (!done.load()) {
        auto v = slot.load();
        if (!v || v->size() < 2 || (*v)[0] != 'v') bad.fetch_add(1);
      }
    });
  }
  for (int i = 1; i <= 2000; ++i)
    slot.store(std::make_shared<const std::string>("v" + std::to_string(i)));
  done.store(true);
  readers.clear();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(*slot.load(), "v2000");
  EXPECT_TRUE(first.expired());
  slot.store(nullptr);
  EXPECT_EQ(slot.load(), nullptr);
}

}  // namespace
}  // namespace tessary::core
