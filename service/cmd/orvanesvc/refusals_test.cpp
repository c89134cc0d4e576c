/*
 * Drives the rationing with explicit times instead of the clock. It also checks how caller text is
 * cut and escaped.
 */
#include "cmd/orvanesvc/refusals.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace orvane::svc {
namespace {

using namespace std::chrono_literals;

TEST(RefusalLog, AFloodWritesAFewLinesAndCountsTheRest) {
  std::vector<std::string> lines;
  refusalLog refusals(
      logx::Logger([&](logx::Level, std::string_view m) { lines.emplace_back(m); }));
  auto t0 = refusalLog::Clock::time_point(1h);
  // A thousand calls 10 ms apart span under 10 s, so all fall in one window: 10 lines are written
  // and 990 are counted.
  for (int i = 0; i < 1000; ++i) refusals.warn("refused " + std::to_string(i), t0 + i * 10ms);
  ASSERT_EQ(lines.size(), size_t(refusalLog::kLinesPerWindow));
  EXPECT_EQ(lines.front(), "refused 0");
  EXPECT_EQ(lines.back(), "refused 9");

  // The next window tells how many were left out, then goes on.
  refusals.warn("later", t0 + refusalLog::kWindow + 1s);
  // The first line of the new window brings two lines: the count of 990, then "later".
  ASSERT_EQ(lines.size(), size_t(refusalLog::kLinesPerWindow) + 2);
  EXPECT_EQ(lines[lines.size() - 2], "W2V-188: 990 more refusals were not logged");
  EXPECT_EQ(lines.back(), "later");
}

TEST(RefusalLog, CallerTextIsCutAndQuoted) {
  EXPECT_EQ(refusalLog::quoted("Subscribe"), "\"Subscribe\"");
  EXPECT_EQ(refusalLog::quoted("a\nb"), "\"a\\nb\"");
  auto huge = refusalLog::quoted(std::string(65536, 'x'));
  // 160 bytes are kept, and a "…" marks the cut.
  EXPECT_EQ(huge, "\"" + std::string(refusalLog::kCallerTextBytes, 'x') + "…\"");
}

}  // namespace
}  // namespace orvane::svc
