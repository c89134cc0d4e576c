/*
 * Checks Context through its public calls only: cancellation flowing down the tree, deadline
 * inheritance, early wake-up from another thread, and the once-only firing of cancel callbacks.
 */
#include "base/context.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

namespace orvane::base {
namespace {

using namespace std::chrono_literals;

TEST(Context, CancelReachesDerivedContextsButNotParents) {
  auto root = Context::background();
  auto parent = root.withCancel();
  auto child = parent.withCancel();
  // The hour-long timeout is far off, so the grandchild ends through its parent's cancel and
  // reports "context canceled", not the deadline text.
  auto grandchild = child.withTimeout(1h);

  child.cancel();
  EXPECT_FALSE(parent.done());
  EXPECT_TRUE(child.done());
  EXPECT_TRUE(grandchild.done());
  ASSERT_TRUE(grandchild.err());
  EXPECT_EQ(grandchild.err()->text(), "context canceled");

  auto late = child.withCancel();  // derived from an ended context: ended at birth
  EXPECT_TRUE(late.done());
}

TEST(Context, DeadlineIsInheritedAndReported) {
  auto parent = Context::background().withTimeout(20ms);
  // Asking for an hour yields the parent's 20ms deadline, since a derived context never ends later
  // than its parent.
  auto child = parent.withTimeout(1h);
  ASSERT_TRUE(child.deadline());
  EXPECT_EQ(*child.deadline(), *parent.deadline());

  EXPECT_FALSE(child.sleep(1h));  // returns at the inherited deadline
  ASSERT_TRUE(child.err());
  EXPECT_EQ(child.err()->text(), "context deadline exceeded");
}

TEST(Context, SleepReturnsEarlyOnCancelFromAnotherThread) {
  auto ctx = Context::background().withCancel();
  // The jthread joins when the test ends; its copy of ctx shares state with the one sleeping
  // below, so its cancel wakes that sleep.
  std::jthread canceller([ctx] {
    std::this_thread::sleep_for(10ms);
    ctx.cancel();
  });
  auto started = Context::Clock::now();
  EXPECT_FALSE(ctx.sleep(1h));
  EXPECT_LT(Context::Clock::now() - started, 30s);
  EXPECT_TRUE(Context::background().sleep(1ms));
}

TEST(Context, OnCancelFiresOnceAndNotAfterItsRegistrationIsGone) {
  auto parent = Context::background().withCancel();
  auto ctx = parent.withCancel();
  std::atomic<int> fired{0}, dropped{0};
  auto kept = ctx.onCancel([&] { ++fired; });
  {
    auto gone = ctx.onCancel([&] { ++dropped; });
  }
  parent.cancel();  // reaches ctx through the parent
  ctx.cancel();
  EXPECT_EQ(fired, 1);
  EXPECT_EQ(dropped, 0);

  int immediate = 0;
  // The result must be held because onCancel is nodiscard; the callback has already run inside the
  // call because ctx had ended.
  auto afterEnd = ctx.onCancel([&] { ++immediate; });
  EXPECT_EQ(immediate, 1);
}

}  // namespace
}  // namespace orvane::base
