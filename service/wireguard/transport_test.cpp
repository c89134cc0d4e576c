/*
 * Checks the padding arithmetic against a table of sizes and MTUs, a seal-then-open round trip of
 * a full-sized packet that must come back byte for byte, and that sealing into a buffer one byte
 * too small fails without writing anything.
 */
#include "wireguard/transport.h"

#include <gtest/gtest.h>

#include <vector>

#include "wireguard/test_packets.h"

namespace orvane::wireguard {
namespace {

TEST(Padding, ReachesAMultipleOfSixteenButNeverPassesTheMtu) {
  struct Case {
    std::size_t size;
    std::size_t mtu;
    std::size_t padded;
  };
  // Take 1409 at MTU 1420: the next multiple of 16 is 1424, which is past the MTU, so the result
  // is capped at 1420. Size 1421 is already over the MTU and stays as it is. An MTU of 0 sets no
  // cap, so 1420 becomes 1424.
  const Case cases[] = {
      {0, 1420, 0},        // a keepalive stays empty
      {1, 1420, 16},       //
      {1404, 1420, 1408},  //
      {1408, 1420, 1408},  //
      {1409, 1420, 1420},  // the next multiple (1424) would pass the MTU
      {1419, 1420, 1420},  //
      {1420, 1420, 1420},  // a full-sized packet is not padded at all
      {1421, 1420, 1421},  // longer than the MTU: left as it is
      {1279, 1280, 1280},  //
      {1280, 1280, 1280},  //
      {1420, 0, 1424},     // no MTU known
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PaddedSize(c.size, c.mtu), c.padded) << c.size << " at MTU " << c.mtu;
    // The cap holds only for packets that fit the MTU. A longer one keeps its own length.
    if (c.mtu != 0 && c.size <= c.mtu) {
      EXPECT_LE(PaddedSize(c.size, c.mtu), c.mtu);
    }
    EXPECT_EQ(SealedSize(c.size, c.mtu), kTransportHeaderSize + c.padded + kTagSize);
  }
}

TEST(Seal, AFullSizedPacketKeepsTheOuterDatagramWithinMtuPlusOverhead) {
  // 1420 + 32 bytes of WireGuard + 40 of IPv6 + 8 of UDP = 1500.
  auto packet = testing::UdpPacket("10.0.0.1", "10.0.0.2", std::string(1420 - 28, 'x'));
  ASSERT_EQ(packet.size(), 1420u);
  // The buffer is sized for the largest packet with no MTU cap, so room never limits this seal.
  std::vector<std::uint8_t> buffer(SealedSize(65535, 0));
  // SealInPlace expects the packet to start right after the header.
  std::copy(packet.begin(), packet.end(), buffer.begin() + kTransportHeaderSize);
  Aead aead;
  Key key = GeneratePrivateKey();
  auto length = SealInPlace(aead, key, 7, 0, buffer, packet.size(), 1420);
  ASSERT_TRUE(length);
  // The next multiple of 16 above 1420 is 1424, which is past the MTU, so the packet gets no
  // padding.
  EXPECT_EQ(*length, kTransportHeaderSize + 1420 + kTagSize);
  // 1500 minus 1420, 40 and 8 leaves 32 bytes for the header and the tag together.
  EXPECT_EQ(*length + 40 + 8, 1500u);

  auto opened = OpenInPlace(aead, key, 0, std::span(buffer).first(*length));
  ASSERT_TRUE(opened);
  auto plaintext = std::span(buffer).subspan(kTransportHeaderSize, *opened);
  ASSERT_EQ(InnerPacketSize(plaintext), packet.size());
  EXPECT_TRUE(std::equal(packet.begin(), packet.end(), plaintext.begin()));
}

TEST(Seal, RefusesABufferWithoutRoomForTheTag) {
  const std::size_t size = 100;
  // The buffer is one byte short and filled with 0xab, so any write by the refused seal would
  // show.
  std::vector<std::uint8_t> buffer(SealedSize(size, 1420) - 1, 0xab);
  Aead aead;
  Key key{};
  EXPECT_FALSE(SealInPlace(aead, key, 1, 0, buffer, size, 1420));
  EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](auto b) { return b == 0xab; }));
}

}  // namespace
}  // namespace orvane::wireguard
