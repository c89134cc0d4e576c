/*
 * Checks hasHandshake against device "get" texts: only a line that starts exactly with
 * last_handshake_time_sec= counts, and any value other than exactly "0" reads as a handshake,
 * including "00" and an empty value.
 */
#include "ladder/knock.h"

#include <gtest/gtest.h>

namespace orvane::ladder {
namespace {

TEST(HasHandshake, ReadsTheHandshakeLine) {
  struct Case {
    const char* text;
    bool want;
  } cases[] = {
      {"", false},
      {"public_key=ab\nlast_handshake_time_sec=0\nlast_handshake_time_nsec=0\n", false},
      {"public_key=ab\nlast_handshake_time_sec=1700000000\n", true},
      {"last_handshake_time_sec=1", true},
      {"last_handshake_time_sec=00\n", true},  // only exactly "0" means none
      {"last_handshake_time_sec=\n", true},
      {"xlast_handshake_time_sec=5\n", false},
      {"last_handshake_time_nsec=5\n", false},
  };
  for (const auto& c : cases) EXPECT_EQ(hasHandshake(c.text), c.want) << c.text;
}

}  // namespace
}  // namespace orvane::ladder
