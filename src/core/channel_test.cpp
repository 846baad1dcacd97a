/*
 * Exercises Channel from one and from several threads: buffered order and draining after Close,
 * the capacity-0 hand-over, how each way of ending the Context releases blocked senders and
 * receivers, Recv with and without observing the context, and a many-thread run that checks that
 * the item total comes out exact.
 */
#include "core/channel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace tessary::core {
namespace {

using namespace std::chrono_literals;

TEST(ChannelTest, BufferedItemsArriveInOrderAndCloseDrains) {
  Channel<std::string> ch(3, Context::Background());
  // Three items fill the capacity of 3 exactly, so none of these Sends waits.
  for (std::string s : {"a", "b", "c"}) ASSERT_TRUE(ch.Send(s));
  ch.Close();
  // The queue is full, but closed_ ends Send's wait at once, so it returns false instead of
  // blocking.
  EXPECT_FALSE(ch.Send("d"));
  std::string got;
  while (auto v = ch.Recv(/*observeCtx=*/true)) got += *v;
  EXPECT_EQ(got, "abc");
  EXPECT_EQ(ch.Recv(false), std::nullopt);
}

TEST(ChannelTest, UnbufferedSendReturnsOnlyOnceTheItemIsTaken) {
  Channel<int> ch(0, Context::Background());
  std::atomic<bool> sent{false};
  std::jthread sender([&] {
    EXPECT_TRUE(ch.Send(7));
    sent = true;
  });
  // Send queued 7 and is now waiting until taken_ reaches its sequence number; this Recv raises
  // taken_ and wakes it.
  auto v = ch.Recv(true);
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(*v, 7);
  sender.join();
  EXPECT_TRUE(sent);

  // A hand-over nobody takes ends with the channel (true when it was queued before the close).
  std::jthread waiting([&] { (void)ch.Send(8); });
  ch.Close();
  waiting.join();
}

// Threads blocked in Send and Recv give up when the context ends, by cancellation (also of a
// parent) or by its deadline; neither is ever noticed by polling, so a missed wake-up hangs here.
TEST(ChannelTest, EndingTheContextWakesBlockedSendersAndReceivers) {
  struct Case {
    const char* name;
    std::function<Context(const Context& parent)> make;
    std::function<void(const Context& parent, const Context& ctx)> end;
  } cases[] = {
      {"cancel", [](const Context& p) { return p.WithCancel(); },
       [](const Context&, const Context& c) { c.Cancel(); }},
      {"parent cancel", [](const Context& p) { return p.WithCancel(); },
       [](const Context& p, const Context&) { p.Cancel(); }},
      {"deadline", [](const Context& p) { return p.WithTimeout(20ms); },
       [](const Context&, const Context&) {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Context parent = Context::Background().WithCancel();
    Context ctx = c.make(parent);
    // Each channel sets up one blocking point: a full buffer blocks Send, an empty one blocks
    // Recv, and a capacity of 0 blocks Send until a receiver takes the item.
    Channel<int> full(1, ctx);
    ASSERT_TRUE(full.Send(1));
    Channel<int> empty(1, ctx);
    Channel<int> handover(0, ctx);
    std::atomic<int> ended{0};
    std::vector<std::jthread> threads;
    threads.emplace_back([&] {
      EXPECT_FALSE(full.Send(2));
      ++ended;
    });
    threads.emplace_back([&] {
      EXPECT_EQ(empty.Recv(/*observeCtx=*/true), std::nullopt);
      ++ended;
    });
    threads.emplace_back([&] {
      (void)handover.Send(3);  // true when queued before the end; either way it returns
      ++ended;
    });
    c.end(parent, ctx);
    // Clearing the vector joins each jthread, so this hangs if a blocked call missed the end.
    threads.clear();
    EXPECT_EQ(ended, 3);
    EXPECT_TRUE(ctx.Done());
    // The buffer still holds one item, but on an ended context Send returns false without waiting.
    EXPECT_FALSE(full.Send(4));
  }
}

TEST(ChannelTest, ReceiverThatIgnoresTheContextDrainsUntilClosed) {
  Context ctx = Context::Background().WithCancel();
  Channel<int> ch(4, ctx);
  ASSERT_TRUE(ch.Send(1));
  ASSERT_TRUE(ch.Send(2));
  ctx.Cancel();
  // With observeCtx the context is checked after the wait, so queued items are not handed out once
  // it is cancelled.
  EXPECT_EQ(ch.Recv(/*observeCtx=*/true), std::nullopt);
  EXPECT_EQ(ch.Recv(false), 1);
  EXPECT_EQ(ch.Recv(false), 2);
  std::jthread closer([&] { ch.Close(); });
  // Ignores the cancelled context and blocks on the empty queue until the other thread closes it.
  EXPECT_EQ(ch.Recv(false), std::nullopt);
}

TEST(ChannelTest, ManyProducersAndConsumersLoseNothing) {
  Context ctx = Context::Background().WithCancel();
  Channel<int> ch(2, ctx);
  constexpr int kPerProducer = 500;
  std::atomic<long> sum{0};
  std::atomic<int> producersLeft{3};
  std::vector<std::jthread> threads;
  for (int p = 0; p < 3; ++p) {
    threads.emplace_back([&] {
      for (int i = 1; i <= kPerProducer; ++i) ASSERT_TRUE(ch.Send(i));
      if (--producersLeft == 0) ch.Close();
    });
  }
  for (int c = 0; c < 3; ++c) {
    threads.emplace_back([&] {
      while (auto v = ch.Recv(true)) sum += *v;
    });
  }
  threads.clear();
  // Each producer sends 1 to 500, which sum to 125250, so three give 375750; the last producer to
  // finish closes, and the consumers drain and stop.
  EXPECT_EQ(sum, 3L * kPerProducer * (kPerProducer + 1) / 2);
}

}  // namespace
}  // namespace tessary::core
