#include "kit/kit.h"

#include <gtest/gtest.h>

#include "base/encoding.h"

namespace orvane::kit {
namespace {

// The default build carries the lab kit; these checks hold for any kit a
// build carries, and pin the lab tenant key's public half.
TEST(Kit, CarriedKitIsWellFormed) {
  if (!Carried()) GTEST_SKIP() << "this build carries no kit";
  EXPECT_FALSE(NetworkID().empty());
  for (const auto& root : TrustRoots()) {
    auto key = base::Base64Decode(root);
    ASSERT_TRUE(key) << root;
    EXPECT_EQ(key->size(), 32u);
  }
}

TEST(Kit, TenantKeyJoinsTheSharesIntoAnEd25519Key) {
  auto key = TenantKey();
  if (key.empty()) GTEST_SKIP() << "this build carries no tenant key";
  ASSERT_EQ(key.size(), 64u);
  if (APIBase() == "https://api.orvane.test") {
    auto publicHalf = base::Base64Encode(std::span(key).subspan(32));
    EXPECT_EQ(publicHalf, "TxTfa+Su+N4KEoQ0oRW8CwirGFQLuFBYCDKLt0dxh/s=");
  }
}

}  // namespace
}  // namespace orvane::kit
