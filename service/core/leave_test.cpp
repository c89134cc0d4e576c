/*
 * Table tests for the leave helpers. leaveCandidate picks where a leaving node's clients go.
 * leaveState gates planned switches by counting failed moves, and reports a missing candidate once
 * per catalog version.
 */
#include <gtest/gtest.h>

#include "core/session.h"

namespace orvane::core {
namespace {

// Builds a node with only ID and tier set; every other field keeps its default.
catalog::Node node(const std::string& id, const std::string& tier) {
  catalog::Node n;
  n.ID = id;
  n.Tier = tier;
  return n;
}

TEST(LeaveCandidate, TheFirstCandidateButNeverFromPaidToFree) {
  struct Case {
    const char* name;
    std::string leavingTier;
    std::vector<catalog::Node> ordered;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"free leaves: the first", "free", {node("a", "free"), node("b", "paid")}, "a"},
      {"paid leaves: free ones passed over", "paid", {node("a", "free"), node("b", "paid")}, "b"},
      {"paid leaves, only free left", "paid", {node("a", "free"), node("b", "")}, std::nullopt},
      {"no candidate at all", "free", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = leaveCandidate(node("x", c.leavingTier), c.ordered);
    // Compares IDs wrapped in optionals, so an empty result matches an empty want, and a found
    // node must carry the wanted ID.
    EXPECT_EQ(got ? std::optional(got->ID) : std::nullopt, c.want) << c.name;
  }
}

// Three failed moves on one catalog version stop the tries until the
// version changes; a move in progress keeps a second one out.
TEST(LeaveState, ThreeFailuresPerCatalogVersionAndOneMoveAtATime) {
  using start = leaveState::start;
  leaveState s;
  for (int i = 0; i < 3; ++i) {
    // The loop plays each failed move itself: begin only sets running on go, so the test counts
    // the failure and clears running by hand.
    ASSERT_EQ(s.begin(41), start::go) << i;
    EXPECT_EQ(s.begin(41), start::alreadyRunning) << i;
    ++s.failures;
    s.running = false;
  }
  // After three failures on version 41, begin refuses without setting running; version 42 resets
  // the count to zero and goes.
  EXPECT_EQ(s.begin(41), start::exhausted);
  EXPECT_FALSE(s.running);
  EXPECT_EQ(s.begin(42), start::go);
  EXPECT_EQ(s.failures, 0);
}

TEST(LeaveState, NoCandidateIsNewsOncePerCatalogVersion) {
  leaveState s;
  EXPECT_TRUE(s.noteNone(41));
  EXPECT_FALSE(s.noteNone(41));
  EXPECT_TRUE(s.noteNone(42));
}

}  // namespace
}  // namespace orvane::core
