#include "cmd/orvanesvc/wishes.h"

#include <gtest/gtest.h>

namespace orvane::svc {
namespace {

// A session runs (connect A); a second connect (B) is asked while it does.
class WishesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    a_ = *wishes_.connectAsked();
    wishes_.connectStarted(a_, true);
    b_ = *wishes_.connectAsked();
  }
  callerWishes wishes_;
  callerWishes::connectHandle a_, b_;
};

TEST_F(WishesTest, ARefusedConnectChangesNothing) {
  ASSERT_FALSE(wishes_.stoppedByPerson());
  wishes_.connectEnded(b_);  // refused: a session already runs
  EXPECT_TRUE(wishes_.killSwitchOn()) << "the running session keeps its kill-switch wish";
  EXPECT_FALSE(wishes_.stoppedByPerson());
  EXPECT_EQ(wishes_.stopAsked(), std::vector<base::Context>{a_->context()})
      << "the running connect can still be cancelled";
}

TEST_F(WishesTest, ARefusedConnectNeverUndoesADisconnectThatRanMeanwhile) {
  auto connecting = wishes_.stopAsked();
  EXPECT_EQ(connecting, (std::vector<base::Context>{a_->context(), b_->context()}));
  wishes_.connectEnded(b_);  // refused after the disconnect
  EXPECT_TRUE(wishes_.stoppedByPerson());
  wishes_.connectEnded(a_);
  EXPECT_TRUE(wishes_.stoppedByPerson());
  for (const auto& ctx : connecting) EXPECT_TRUE(ctx.done()) << "an ended connect is cancelled";
}

TEST_F(WishesTest, AStopAskedBeforeAConnectStartsStaysACallers) {
  wishes_.connectEnded(a_);  // the session ended
  (void)wishes_.stopAsked();
  wishes_.connectStarted(b_, false);  // taken after the stop was asked
  EXPECT_TRUE(wishes_.stoppedByPerson());
  EXPECT_FALSE(wishes_.killSwitchOn());

  auto c = *wishes_.connectAsked();  // asked after the stop: a fresh start
  wishes_.connectStarted(c, true);
  EXPECT_FALSE(wishes_.stoppedByPerson());
  EXPECT_TRUE(wishes_.killSwitchOn());
}

TEST_F(WishesTest, NoConnectIsTakenOnceTheServiceStops) {
  wishes_.stopping();
  EXPECT_FALSE(wishes_.connectAsked());
}

}  // namespace
}  // namespace orvane::svc
