/*
 * Checks the release cut, including one that begins with "-" and is kept whole, and that both
 * memory figures are non-zero on the running host.
 */
#include "cmd/orvanesvc/platform_linux.h"

#include <gtest/gtest.h>

namespace orvane::svc {
namespace {

TEST(OsVersion, CutsTheKernelReleaseAtItsFirstSuffix) {
  EXPECT_EQ(osVersionOf("6.8.0-45-generic"), "linux/6.8.0");
  EXPECT_EQ(osVersionOf("6.1.0+debian"), "linux/6.1.0");
  EXPECT_EQ(osVersionOf("-rc1"), "linux/-rc1");
  EXPECT_EQ(osVersionOf("6.12.9"), "linux/6.12.9");
  EXPECT_TRUE(osVersion().starts_with("linux/"));
}

TEST(Memory, ReadsThisProcessAndTheHost) {
  auto [footprint, available] = memory();
  EXPECT_GT(footprint, 0u);
  EXPECT_GT(available, 0u);
}

}  // namespace
}  // namespace orvane::svc
