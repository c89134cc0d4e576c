/*
 * Exercises base64 round trips for every remainder of length modulo three, strict rejection of
 * malformed input, and hex coding in both letter cases.
 */
#include "base/encoding.h"

#include <gtest/gtest.h>

namespace orvane::base {
namespace {

Bytes bytesOf(std::string_view s) { return Bytes(s.begin(), s.end()); }

TEST(Base64, RoundTripsEveryPaddingLength) {
  // Lengths 0 to 6 give zero, two and one padding characters in turn.
  for (std::string_view s : {"", "f", "fo", "foo", "foob", "fooba", "foobar"}) {
    auto encoded = Base64Encode(bytesOf(s));
    auto decoded = Base64Decode(encoded);
    ASSERT_TRUE(decoded) << s;
    EXPECT_EQ(*decoded, bytesOf(s));
  }
  EXPECT_EQ(Base64Encode(bytesOf("foobar")), "Zm9vYmFy");
  EXPECT_EQ(Base64Encode(bytesOf("fo")), "Zm8=");
}

TEST(Base64, RejectsWhatIsNotStandardBase64) {
  // Each breaks one rule: wrong length, whitespace, URL-safe characters, too much padding, or '='
  // before the end.
  for (std::string_view bad : {"Zm8", "Zm9v YmFy", "Zm9v\nYmFy", "Zm-_", "Z===", "Zm=v", "=Zm8"}) {
    EXPECT_FALSE(Base64Decode(bad)) << bad;
  }
}

TEST(Base64, DecodesAThirtyTwoByteKey) {
  auto key = Base64Decode("wZTlxVzDNfRc/+s3uAjw12J2+tQFPc8YivWwZFZSIU0=");
  ASSERT_TRUE(key);
  // Forty-four characters with one '=' make 11 groups of 3 bytes less one, that is 32.
  EXPECT_EQ(key->size(), 32u);
}

TEST(Hex, RoundTripsAndRejectsBadDigits) {
  Bytes b = {0x00, 0xab, 0xff};
  EXPECT_EQ(HexEncode(b), "00abff");
  EXPECT_EQ(*HexDecode("00ABff"), b);
  EXPECT_FALSE(HexDecode("abc"));
  EXPECT_FALSE(HexDecode("zz"));
}

}  // namespace
}  // namespace orvane::base
