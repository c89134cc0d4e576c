/*
 * Feeds each table case's counters, in order, to a fresh ReplayWindow and checks every Accept
 * result, covering duplicates, reordering, the window's oldest edge, large jumps, reuse of ring
 * slots and the limit.
 */
#include "wireguard/replay.h"

#include <gtest/gtest.h>

#include <vector>

namespace orvane::wireguard {
namespace {

constexpr std::uint64_t W = ReplayWindow::kReplayWindow;
// Equal to kRejectAfterMessages in timers.h.
constexpr std::uint64_t kLimit = ~std::uint64_t(0) - 8192;

struct Step {
  std::uint64_t counter;
  bool accepted;
};

struct Case {
  const char* name;
  std::vector<Step> steps;
};

class ReplayTable : public ::testing::TestWithParam<Case> {};

TEST_P(ReplayTable, AcceptsEachCounterOnceWithinTheWindow) {
  ReplayWindow window;
  for (std::size_t i = 0; i < GetParam().steps.size(); ++i) {
    const auto& step = GetParam().steps[i];
    EXPECT_EQ(window.Accept(step.counter, kLimit), step.accepted)
        << "step " << i << " counter " << step.counter;
  }
}

// In ring_reuse_clears_bits, 128 * 64 maps to slot 0 bit 0, the bit counter 0 set, and is accepted
// only because the jump clears that slot; in big_jump_forgets_old_bits, W + 5 trails 2 * W + 5 by
// exactly W and is kept, while W + 4 and 1 trail by more and are refused.
INSTANTIATE_TEST_SUITE_P(
    Sequences, ReplayTable,
    ::testing::Values(
        Case{"in_order", {{0, true}, {1, true}, {2, true}, {3, true}}},
        Case{"duplicates", {{0, true}, {0, false}, {1, true}, {1, false}, {0, false}}},
        Case{"reordered_within_window", {{5, true}, {3, true}, {4, true}, {3, false}, {1, true}}},
        Case{"oldest_edge", {{W, true}, {0, true}, {0, false}}},
        Case{"beyond_edge", {{W + 1, true}, {0, false}, {1, true}}},
        Case{"big_jump_forgets_old_bits",
             {{1, true}, {2 * W + 5, true}, {1, false}, {W + 5, true}, {W + 4, false}}},
        Case{"jump_across_word", {{63, true}, {64, true}, {63, false}, {65, true}, {64, false}}},
        Case{"ring_reuse_clears_bits",
             {{0, true},
              {128 * 64, true},
              {127 * 64 + 1, true},
              {128 * 64 + 1, true},
              {127 * 64 + 1, false}}},
        Case{"limit", {{kLimit - 1, true}, {kLimit, false}, {kLimit + 7, false}}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvane::wireguard
