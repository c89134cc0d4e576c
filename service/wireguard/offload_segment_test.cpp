/*
 * Checks SuperPacket against packets built by the test helpers: TCP super-packets over IPv4 and
 * IPv6 are cut into segments with headers rewritten per segment, UDP super-packets into separate
 * datagrams, a single packet has its open checksum completed, bad header and packet pairs are
 * refused, and a buffer too small for a segment is not written. Each test parses with a
 * VirtioHeader, writes every segment and checks lengths, checksums and that the joined payloads
 * equal the data sent.
 */
#include "wireguard/offload_segment.h"

#include <gtest/gtest.h>

#include "wireguard/test_packets.h"

namespace orvane::wireguard {
namespace {

using testing::ChecksumsHold;
using testing::Pattern;
using testing::TcpFields;
using testing::TcpPacket;
using testing::UdpPacket;

// TCP flag bits as they sit in byte 13 of the TCP header, which is why the flags are read at ip +
// 13.
constexpr std::uint8_t kFin = 0x01, kPsh = 0x08, kAck = 0x10, kCwr = 0x80;

VirtioHeader gso(std::uint8_t type, std::uint16_t size) {
  VirtioHeader h;
  h.flags = VirtioHeader::kNeedsChecksum;
  h.gsoType = type;
  h.gsoSize = size;
  return h;
}

// Each segment gets a fresh 2000-byte buffer, trimmed to the size written; if any write fails the
// whole result is empty, so the caller's count check catches it.
std::vector<std::vector<std::uint8_t>> segmentAll(const SuperPacket& s) {
  std::vector<std::vector<std::uint8_t>> out;
  for (std::size_t i = 0; i < s.Segments(); ++i) {
    std::vector<std::uint8_t> buf(2000);
    auto size = s.WriteSegment(i, buf);
    if (!size) return {};
    buf.resize(*size);
    out.push_back(std::move(buf));
  }
  return out;
}

struct TcpCase {
  const char* name;
  const char* from;
  const char* to;
  std::uint8_t type;
};

class SegmentTcp : public ::testing::TestWithParam<TcpCase> {};

// What the kernel hands over for a bulk send: data of several segments
// behind one header whose flags belong to the whole.
TEST_P(SegmentTcp, CutsIntoPacketsWithTheirOwnHeaders) {
  // 3500 bytes at a segment size of 1000 give four segments: three of 1000 bytes and one of 500.
  const auto data = Pattern(3 * 1000 + 500);
  TcpFields f;
  // Segment 1 starts at 0xfffffe00 + 1000, which passes 2^32 and wraps to 0x1e8.
  f.seq = 0xfffffe00;  // wraps within the packet
  // Expected per segment: ACK on all of them, PSH and FIN only on the last, CWR only on the first.
  f.flags = kAck | kPsh | kFin | kCwr;
  // The IPv4 ids of the four segments run 0xfffe, 0xffff, 0x0000, 0x0001, so the 16-bit wrap is
  // covered.
  f.ipId = 0xfffe;
  // Twelve option bytes make the TCP header 32 bytes, hence headers = ip + 32 below; every segment
  // must carry them unchanged.
  f.options = {1, 1, 8, 10, 0, 0, 0, 1, 0, 0, 0, 2};
  auto super = TcpPacket(GetParam().from, GetParam().to, data, f);
  auto parsed = SuperPacket::Parse(gso(GetParam().type, 1000), super);
  ASSERT_TRUE(parsed);
  ASSERT_EQ(parsed->Segments(), 4u);
  auto segments = segmentAll(*parsed);
  ASSERT_EQ(segments.size(), 4u);

  const bool v6 = GetParam().type == VirtioHeader::kGsoTcp6;
  // For IPv4 segment 0 this gives 20 + 32 + 1000 = 1052 bytes.
  const std::size_t ip = v6 ? 40 : 20, headers = ip + 32;
  std::vector<std::uint8_t> joined;
  for (std::size_t k = 0; k < 4; ++k) {
    SCOPED_TRACE(k);
    const auto& s = segments[k];
    const std::size_t payload = k < 3 ? 1000 : 500;
    ASSERT_EQ(s.size(), headers + payload);
    EXPECT_TRUE(ChecksumsHold(s));
    // IPv6 payload length excludes the 40-byte fixed header, while IPv4 total length includes its
    // header, and the IPv4 id sits in bytes 4 and 5.
    if (v6) {
      EXPECT_EQ(LoadBe16(&s[4]), s.size() - 40);
    } else {
      EXPECT_EQ(LoadBe16(&s[2]), s.size());
      EXPECT_EQ(LoadBe16(&s[4]), static_cast<std::uint16_t>(0xfffe + k));
    }
    EXPECT_EQ(LoadBe32(&s[ip + 4]), static_cast<std::uint32_t>(0xfffffe00 + 1000 * k));
    const std::uint8_t flags = s[ip + 13];
    EXPECT_EQ(flags & kAck, kAck);
    EXPECT_EQ((flags & (kPsh | kFin)) != 0, k == 3);
    EXPECT_EQ((flags & kCwr) != 0, k == 0);
    EXPECT_TRUE(std::equal(s.begin() + ip + 20, s.begin() + headers, f.options.begin()));
    joined.insert(joined.end(), s.begin() + headers, s.end());
  }
  EXPECT_EQ(joined, data);
}

INSTANTIATE_TEST_SUITE_P(
    Offload, SegmentTcp,
    ::testing::Values(TcpCase{"v4", "10.0.0.1", "10.0.0.2", VirtioHeader::kGsoTcp4},
                      TcpCase{"v6", "fd00::1", "fd00::2", VirtioHeader::kGsoTcp6}),
    [](const auto& info) { return info.param.name; });

// 2500 bytes at 1200 per datagram give 1200, 1200 and 100 bytes; the same UDP GSO type serves both
// address families.
TEST(Segment, UdpSuperPacketsBecomeDatagramsOfTheirOwn) {
  for (const char* to : {"10.0.0.2", "fd00::2"}) {
    SCOPED_TRACE(to);
    const char* from = to[0] == 'f' ? "fd00::1" : "10.0.0.1";
    auto data = Pattern(2500, 7);
    auto super =
        UdpPacket(from, to, std::string_view(reinterpret_cast<char*>(data.data()), data.size()));
    auto parsed = SuperPacket::Parse(gso(VirtioHeader::kGsoUdpL4, 1200), super);
    ASSERT_TRUE(parsed);
    auto segments = segmentAll(*parsed);
    ASSERT_EQ(segments.size(), 3u);
    // The UDP length field covers the 8-byte UDP header plus that datagram's payload.
    const std::size_t ip = to[0] == 'f' ? 40 : 20;
    std::vector<std::uint8_t> joined;
    for (const auto& s : segments) {
      EXPECT_TRUE(ChecksumsHold(s));
      EXPECT_EQ(LoadBe16(&s[ip + 4]), s.size() - ip);
      joined.insert(joined.end(), s.begin() + ip + 8, s.end());
    }
    EXPECT_EQ(joined, data);
  }
}

// A packet the kernel left for us to checksum: the field holds only the
// pseudo-header's sum.
TEST(Segment, CompletesAChecksumTheKernelLeftOpen) {
  struct Case {
    std::vector<std::uint8_t> packet;
    std::uint16_t start, offset;
  };
  auto payload = Pattern(333);
  std::vector<Case> cases = {
      {TcpPacket("10.0.0.1", "10.0.0.2", payload), 20, 16},
      {TcpPacket("fd00::1", "fd00::2", payload), 40, 16},
      {UdpPacket("10.0.0.1", "10.0.0.2", "odd length"), 20, 6},
  };
  // Start is the transport header's offset and offset is where the checksum sits in it: 16 for
  // TCP, 6 for UDP.
  for (auto& c : cases) {
    const bool v6 = (c.packet[0] >> 4) == 6;
    // The fully checksummed packet is what Parse and WriteSegment must give back.
    testing::FixChecksums(c.packet);
    const auto want = c.packet;
    L4Layout l = *ParseL4(c.packet);
    const std::size_t length = c.packet.size() - l.ipLength;
    // Puts the packet into the state the kernel leaves it in, with only the folded pseudo-header
    // sum over the transport length in the field.
    StoreBe16(&c.packet[c.start + c.offset], ChecksumFold(PseudoHeaderSum(l, c.packet, length)));
    VirtioHeader h;
    h.flags = VirtioHeader::kNeedsChecksum;
    h.checksumStart = c.start;
    h.checksumOffset = c.offset;
    auto parsed = SuperPacket::Parse(h, c.packet);
    ASSERT_TRUE(parsed);
    auto segments = segmentAll(*parsed);
    // Without a GSO type the packet goes out whole, as a single segment.
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_EQ(segments[0], want) << (v6 ? "v6" : "v4");
  }
}

TEST(Segment, RefusesWhatCouldNotBeSent) {
  auto tcp4 = TcpPacket("10.0.0.1", "10.0.0.2", Pattern(3000));
  auto tcp6 = TcpPacket("fd00::1", "fd00::2", Pattern(3000));
  auto udp4 = UdpPacket("10.0.0.1", "10.0.0.2", "x");
  auto fragment = tcp4;
  // Byte 6 of the IPv4 header holds the fragment flags; 0x20 is more-fragments.
  fragment[6] = 0x20;  // more fragments
  auto badOffset = tcp4;
  badOffset[32] = 0x40;  // TCP header length 16
  VirtioHeader open;
  open.flags = VirtioHeader::kNeedsChecksum;
  // A checksum starting at the last byte leaves no room for a two-byte field at any offset.
  open.checksumStart = static_cast<std::uint16_t>(tcp4.size() - 1);
  struct Case {
    const char* name;
    VirtioHeader header;
    std::vector<std::uint8_t> packet;
  };
  const Case cases[] = {
      {"TCPv4 type on IPv6", gso(VirtioHeader::kGsoTcp4, 1000), tcp6},
      {"TCPv6 type on IPv4", gso(VirtioHeader::kGsoTcp6, 1000), tcp4},
      {"TCP type on UDP", gso(VirtioHeader::kGsoTcp4, 1000), udp4},
      {"UDP type on TCP", gso(VirtioHeader::kGsoUdpL4, 1000), tcp4},
      {"no segment size", gso(VirtioHeader::kGsoTcp4, 0), tcp4},
      {"IPv4 fragmentation offload", gso(3, 1000), udp4},
      {"a fragment", gso(VirtioHeader::kGsoTcp4, 1000), fragment},
      {"short TCP header", gso(VirtioHeader::kGsoTcp4, 1000), badOffset},
      {"truncated", gso(VirtioHeader::kGsoTcp4, 1000), {tcp4.begin(), tcp4.begin() + 30}},
      {"empty", VirtioHeader{}, {}},
      {"checksum beyond the end", open, tcp4},
  };
  for (const auto& c : cases) EXPECT_FALSE(SuperPacket::Parse(c.header, c.packet)) << c.name;
}

// 3000 bytes at 1400 give three segments of 1400, 1400 and 200 payload bytes.
TEST(Segment, ASegmentLargerThanItsBufferIsNotWritten) {
  auto super = TcpPacket("10.0.0.1", "10.0.0.2", Pattern(3000));
  auto parsed = SuperPacket::Parse(gso(VirtioHeader::kGsoTcp4, 1400), super);
  ASSERT_TRUE(parsed);
  std::vector<std::uint8_t> small(1400);
  // Segment 0 needs 1400 bytes plus the IPv4 and TCP headers, more than the buffer holds.
  EXPECT_FALSE(parsed->WriteSegment(0, small));
  std::vector<std::uint8_t> large(2000);
  // Index 3 is one past the last segment, and is refused even with room to spare.
  EXPECT_FALSE(parsed->WriteSegment(3, large));
}

}  // namespace
}  // namespace orvane::wireguard
