#include <gtest/gtest.h>

#include <algorithm>

#include "wireguard/test_devices.h"
#include "wireguard/test_packets.h"
#include "wireguard/transport.h"

namespace orvane::wireguard {
namespace {

using namespace std::chrono_literals;
using testing::RecordingBind;
using testing::TestPair;
using testing::UdpPacket;

// The longest transport message a bind was asked to send.
std::size_t longestTransport(RecordingBind& bind) {
  std::size_t longest = 0;
  for (const auto& d : bind.Sent()) {
    if (!d.empty() && d[0] == 4) longest = std::max(longest, d.size());
  }
  return longest;
}

TEST(DeviceSend, AFullSizedPacketIsNotPaddedPastTheMtu) {
  auto recording = std::make_shared<RecordingBind>();
  TestPair pair(recording);
  ASSERT_EQ(pair.a.tun->Mtu(), 1420);
  auto full = UdpPacket("10.0.0.1", "10.0.0.2", std::string(1420 - 28, 'f'));
  ASSERT_TRUE(pair.a.tun->Inject(full));
  auto arrived = pair.b.tun->Take(5s);
  ASSERT_TRUE(arrived);
  EXPECT_EQ(*arrived, full);
  // Over IPv6 this is 1452 + 48 = 1500 bytes on the wire.
  EXPECT_EQ(longestTransport(*recording), kTransportHeaderSize + 1420 + kTagSize);
}

TEST(DeviceSend, APacketThatLeavesNoRoomForTheTagIsDroppedNotOverrun) {
  auto recording = std::make_shared<RecordingBind>();
  TestPair pair(recording);
  ASSERT_TRUE(pair.a.tun->Inject(UdpPacket("10.0.0.1", "10.0.0.2", "handshake first")));
  ASSERT_TRUE(pair.b.tun->Take(5s));

  // The TUN device (or the packet tap) fills the whole buffer it is given.
  ASSERT_TRUE(pair.a.tun->Inject(UdpPacket("10.0.0.1", "10.0.0.2", std::string(70000, 'o'))));
  auto after = UdpPacket("10.0.0.1", "10.0.0.2", "and the next one");
  ASSERT_TRUE(pair.a.tun->Inject(after));
  auto arrived = pair.b.tun->Take(5s);
  ASSERT_TRUE(arrived);
  EXPECT_EQ(*arrived, after);
  EXPECT_LE(longestTransport(*recording), SealedSize(65535, 0));
}

}  // namespace
}  // namespace orvane::wireguard
