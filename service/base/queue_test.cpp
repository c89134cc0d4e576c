/*
 * Exercises BoundedQueue alone and with a consumer thread: refusal at capacity, FIFO order across
 * a refused push, draining after close, and a blocking push that delivers every item in order.
 */
#include "base/queue.h"

#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace orvane::base {
namespace {

TEST(BoundedQueue, RefusesWhenFullAndKeepsOrder) {
  BoundedQueue<int> q(2);
  EXPECT_TRUE(q.tryPush(1));
  EXPECT_TRUE(q.tryPush(2));
  EXPECT_FALSE(q.tryPush(3));
  EXPECT_EQ(q.pop(), 1);
  EXPECT_TRUE(q.tryPush(4));
  EXPECT_EQ(q.pop(), 2);
  EXPECT_EQ(q.pop(), 4);
}

TEST(BoundedQueue, CloseDrainsThenEnds) {
  BoundedQueue<int> q(4);
  q.tryPush(1);
  q.close();
  EXPECT_FALSE(q.tryPush(2));
  EXPECT_FALSE(q.push(2));
  EXPECT_EQ(q.pop(), 1);
  EXPECT_EQ(q.pop(), std::nullopt);
}

TEST(BoundedQueue, BlockingPushDeliversEverythingInOrder) {
  // Capacity 1 makes nearly every push wait for the consumer's pop, so the room_ wakeups are
  // exercised on each item.
  BoundedQueue<int> q(1);
  std::vector<int> seen;
  std::jthread consumer([&] {
    while (auto v = q.pop()) seen.push_back(*v);
  });
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(q.push(i));
  q.close();
  consumer.join();
  ASSERT_EQ(seen.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(seen[i], i);
}

}  // namespace
}  // namespace orvane::base
