/*
 * Shows that a kind set deep in a chain of wrapped errors stays findable by type, while a plain
 * error has neither kind nor cause.
 */
#include "base/error.h"

#include <gtest/gtest.h>

namespace orvane::base {
namespace {

struct TimeoutKind {
  int seconds = 0;
};
struct OtherKind {};

TEST(Error, WrapKeepsTheCauseKindReachable) {
  TimeoutKind kind;
  kind.seconds = 7;
  auto inner = Error::of(kind, "dial timed out");
  auto outer = inner.wrap("hub").wrap("catalog refresh");

  EXPECT_EQ(outer.text(), "catalog refresh: hub: dial timed out");
  // as() walks two cause links down to the innermost error to find the kind, while cause() goes
  // only one level.
  ASSERT_NE(outer.as<TimeoutKind>(), nullptr);
  EXPECT_EQ(outer.as<TimeoutKind>()->seconds, 7);
  EXPECT_EQ(outer.as<OtherKind>(), nullptr);
  ASSERT_NE(outer.cause(), nullptr);
  EXPECT_EQ(outer.cause()->text(), "hub: dial timed out");
}

TEST(Error, PlainErrorHasNoKind) {
  Error e("plain");
  EXPECT_EQ(e.as<TimeoutKind>(), nullptr);
  EXPECT_EQ(e.cause(), nullptr);
}

}  // namespace
}  // namespace orvane::base
