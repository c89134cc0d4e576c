/*
 * Checks that ReadAccepted returns the count only for an integer that fits in an object's accepted
 * field, and 0 for anything else, including malformed JSON.
 */
#include <gtest/gtest.h>

#include "hub/client.h"

namespace orvane::hub {
namespace {

TEST(Telemetry, AcceptedCountsOnlyAsAnIntegerThatFits) {
  struct Case {
    const char* body;
    std::int64_t want;
  };
  const Case cases[] = {
      {R"({"accepted":500})", 500},
      {R"({})", 0},
      {R"({"accepted":null})", 0},
      {R"({"accepted":1e300})", 0},
      {R"({"accepted":2.5})", 0},
      {R"({"accepted":"500"})", 0},
      {R"({"accepted":18446744073709551615})", 0},
      {R"({"accepted":9223372036854775808})", 0},
      {R"([500])", 0},
      {"not json", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ReadAccepted(c.body), c.want) << c.body;
  }
}

}  // namespace
}  // namespace orvane::hub
