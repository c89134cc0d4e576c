#include <gtest/gtest.h>

#include "kit/kit.h"

namespace orvane::kit {
namespace {

// Linked against the build variant that carries no kit at all.
TEST(KitNone, NoTenantKeyAndNoKit) {
  EXPECT_TRUE(TenantKey().empty());
  EXPECT_FALSE(Carried());
}

}  // namespace
}  // namespace orvane::kit
