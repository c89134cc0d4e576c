#include "wireguard/rate_limiter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvane::wireguard {
namespace {

using namespace std::chrono_literals;

IpAddress address(const std::string& text) { return *IpAddress::Parse(text); }

// How many of `count` messages from `source`, sent at once, are let through.
int allowed(HandshakeRateLimiter& limiter, const std::string& source, Steady::time_point at,
            int count = 10) {
  int passed = 0;
  for (int i = 0; i < count; ++i) passed += limiter.Allow(address(source), at) ? 1 : 0;
  return passed;
}

TEST(HandshakeRateLimiter, ABurstOfFiveThenTwentyASecond) {
  HandshakeRateLimiter limiter;
  Steady::time_point t0{1h};
  EXPECT_EQ(allowed(limiter, "192.0.2.1", t0), 5);
  EXPECT_EQ(allowed(limiter, "192.0.2.1", t0 + 49ms), 0);
  EXPECT_EQ(allowed(limiter, "192.0.2.1", t0 + 50ms), 1);
  // Refused messages do not eat into the refill.
  EXPECT_EQ(allowed(limiter, "192.0.2.1", t0 + 150ms), 2);
  // A long pause refills the burst, never more.
  EXPECT_EQ(allowed(limiter, "192.0.2.1", t0 + 1min), 5);
}

TEST(HandshakeRateLimiter, SourcesAreIPv4AddressesAndIPv6Slash64s) {
  struct Case {
    std::string first, second;
    bool shareBucket;
  };
  std::vector<Case> cases = {
      {"192.0.2.1", "192.0.2.2", false},
      {"2001:db8:1:2::1", "2001:db8:1:2:ffff::9", true},
      {"2001:db8:1:2::1", "2001:db8:1:3::1", false},
      // An IPv4 address and the IPv6 /64 that starts with the same bytes.
      {"192.0.2.1", "c000:0201::1", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first + " then " + c.second);
    HandshakeRateLimiter limiter;
    Steady::time_point t0{1h};
    EXPECT_EQ(allowed(limiter, c.first, t0), 5);
    EXPECT_EQ(allowed(limiter, c.second, t0), c.shareBucket ? 0 : 5);
  }
}

TEST(HandshakeRateLimiter, ATableFullOfSourcesRefusesNewOnesUntilIdleOnesAreSwept) {
  HandshakeRateLimiter limiter;
  Steady::time_point t0{1h};
  for (std::size_t i = 0; i < HandshakeRateLimiter::kMaxSources; ++i) {
    IpAddress source = address("10.0.0.0");
    source.bytes[1] = static_cast<std::uint8_t>(i >> 16);
    source.bytes[2] = static_cast<std::uint8_t>(i >> 8);
    source.bytes[3] = static_cast<std::uint8_t>(i);
    ASSERT_TRUE(limiter.Allow(source, t0));
  }
  EXPECT_EQ(allowed(limiter, "192.0.2.1", t0 + 500ms), 0);
  // A source already known keeps its own bucket.
  EXPECT_TRUE(limiter.Allow(address("10.0.0.0"), t0 + 500ms));
  EXPECT_EQ(allowed(limiter, "192.0.2.1", t0 + 1s + 600ms), 5);
}

}  // namespace
}  // namespace orvane::wireguard
