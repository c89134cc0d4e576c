/*
 * Checks the wake threshold and rounding of wakeGap and the compact duration formats.
 */
#include "cmd/orvanesvc/host.h"

#include <gtest/gtest.h>

namespace orvane::svc {
namespace {

using namespace std::chrono_literals;

TEST(WatchClock, OnlyAForwardJumpOfMoreThanThirtySecondsIsAWake) {
  auto t0 = std::chrono::system_clock::time_point(1700000000s);
  struct Case {
    std::chrono::system_clock::duration gap;
    std::optional<std::chrono::seconds> wake;
  };
  // Exactly 30 s is no wake, while 30 s + 1 ms is and rounds down to 30 s. A 600-second backward
  // jump is ignored, and 3725.4 s rounds to 3725 s.
  const Case cases[] = {
      {5s, std::nullopt},   {20s, std::nullopt},   {30s, std::nullopt},
      {-600s, std::nullopt}, {30s + 1ms, 30s},      {40s, 40s},
      {3725s + 400ms, 3725s},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(wakeGap(t0, t0 + c.gap), c.wake)
        << std::chrono::duration_cast<std::chrono::milliseconds>(c.gap).count() << "ms";
  }
}

TEST(WatchClock, GapsPrintCompactly) {
  EXPECT_EQ(compactDuration(40s), "40s");
  EXPECT_EQ(compactDuration(65s), "1m5s");
  EXPECT_EQ(compactDuration(7200s), "2h0m0s");
  EXPECT_EQ(compactDuration(3725s), "1h2m5s");
}

}  // namespace
}  // namespace orvane::svc
