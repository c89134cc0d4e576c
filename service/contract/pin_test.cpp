/*
 * Checks the pin of the three bytes "abc" against a fixed expected lower-case hexadecimal digest.
 */
#include "contract/pin.h"

#include <string_view>

#include <gtest/gtest.h>

namespace orvane::contract {
namespace {

TEST(PinSHA256, IsTheLowerCaseHexDigest) {
  std::string_view abc = "abc";
  // The bytes are passed through a byte span viewing the string, with no terminating zero.
  EXPECT_EQ(PinSHA256({reinterpret_cast<const std::uint8_t*>(abc.data()), abc.size()}),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace orvane::contract
