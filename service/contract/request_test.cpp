/*
 * Tests the request-signing contract. CanonicalRequest is checked against fixed texts. SignRequest
 * is checked against a fixed signature vector. A verify round trip shows the signature covers
 * every canonical field, so a changed counter or body fails. A key of the wrong size yields an
 * error instead of a signature.
 */
#include "contract/request.h"

#include <gtest/gtest.h>

#include "base/crypto.h"
#include "base/encoding.h"

namespace orvane::contract {
namespace {

// The seed is the bytes 0, 1, …, 31, so signing is deterministic and can be compared with a fixed
// vector.
base::Bytes fixedSeed() {
  base::Bytes seed(32);
  for (size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<std::uint8_t>(i);
  return seed;
}

TEST(CanonicalRequest, Lines) {
  struct Case {
    std::string method, path, body;
    std::int64_t ts;
    std::uint64_t counter;
    std::string want;
  };
  // The cases show that the method is upper-cased ("post" to POST, "Get" to GET). The timestamp
  // and counter are printed in decimal, including -1 and the largest 64-bit unsigned value.
  const Case cases[] = {
      {"post", "/v1/access", R"({"tunnel_public_key":"AAAA"})", 1700000000, 42,
       "req/1\nPOST\n/v1/access\n"
       "a1e38780f737dff3205fe56d80d87cb7daefe5c255b7f3f25714ce31cdcff9c7\n1700000000\nN\n42"},
      // An empty body hashes zero bytes.
      {"POST", "/v1/register", "", 5, 0,
       "req/1\nPOST\n/v1/register\n"
       "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855\n5\nN\n0"},
      // The path goes in exactly as sent, query included.
      {"Get", "/v1/x?a=1", "", -1, 18446744073709551615u,
       "req/1\nGET\n/v1/x?a=1\n"
       "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855\n-1\nN\n"
       "18446744073709551615"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CanonicalRequest(c.method, c.path, c.body, c.ts, c.counter, "N"), c.want);
  }
}

// A vector made with an independent Ed25519 implementation.
TEST(SignRequest, FixedVector) {
  auto sig = SignRequest(fixedSeed(), "POST", "/v1/access", 1700000000, 42,
                         R"({"tunnel_public_key":"AAAA"})", "bm9uY2Utbm9uY2Utbm9uY2U=");
  ASSERT_TRUE(sig) << sig.error().text();
  EXPECT_EQ(*sig,
            "p2Uc472WR2+pmrsmFNt4XsRKH86eEaDIfw1hQMphV++wLob2puz9Q3VnPbWK5QTvmHDBYSM8xDwNSFPYtRm2Bw"
            "==");
}

TEST(SignRequest, VerifiesOnlyForTheSignedFields) {
  auto seed = fixedSeed();
  auto pub = *base::Ed25519PublicKey(seed);
  auto sig = *SignRequest(seed, "POST", "/v1/telemetry", 7, 3, "{}", "n");
  auto raw = *base::Base64Decode(sig);
  // Verifies the decoded signature against the bytes of a given canonical text, using the public
  // key derived from the same seed.
  auto verifies = [&](std::string text) {
    return base::Ed25519Verify(
        pub, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), raw);
  };
  EXPECT_TRUE(verifies(CanonicalRequest("POST", "/v1/telemetry", "{}", 7, 3, "n")));
  // Changing only the counter from 3 to 4, or only the body from "{}" to "{ }", must break
  // verification, so even body whitespace is signed.
  EXPECT_FALSE(verifies(CanonicalRequest("POST", "/v1/telemetry", "{}", 7, 4, "n")));
  EXPECT_FALSE(verifies(CanonicalRequest("POST", "/v1/telemetry", "{ }", 7, 3, "n")));
  // A 5-byte key is neither the 32-byte seed nor the 64-byte form, so signing must fail.
  EXPECT_FALSE(SignRequest(base::Bytes(5), "POST", "/", 0, 0, "", "n"));
}

}  // namespace
}  // namespace orvane::contract
