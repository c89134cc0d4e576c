/*
 * Drives Coalescer over batches of synthetic TCP and UDP packets laid out as the device hands them
 * over. Plan is checked against a table of expected groups. Further tests check the cap at the
 * largest IP packet, a round trip in which each Build output is cut up again by SuperPacket into
 * byte-identical originals, and Build's refusals. Test flows use 1000-byte segments whose TCP
 * header carries 12 option bytes, so each header is 32 bytes long.
 */
#include "wireguard/offload_coalesce.h"

#include <gtest/gtest.h>

#include <functional>

#include "wireguard/offload_segment.h"
#include "wireguard/test_packets.h"

namespace orvane::wireguard {
namespace {

using testing::Pattern;
using testing::TcpFields;
using testing::TcpPacket;
using testing::UdpPacket;

using Packets = std::vector<std::vector<std::uint8_t>>;

constexpr std::uint8_t kPsh = 0x08, kAck = 0x10, kSyn = 0x02, kFin = 0x01;
// Each packet follows 16 filler bytes of 0xee, so code that ignored the offset would read filler
// instead of headers.
constexpr std::size_t kOffset = 16;  // where packets sit in their buffers, as in the device

// Segment `k` of a flow of 1000-byte segments; `change` adjusts it.
std::vector<std::uint8_t> segment(std::size_t k, const char* from = "10.0.0.1",
                                  std::function<void(TcpFields&)> change = nullptr,
                                  std::size_t size = 1000) {
  TcpFields f;
  // The sequence advances by the segment size, so segment k continues segment k - 1; the IP ids
  // differ on purpose, since ids may vary inside a group.
  f.seq = 5000 + static_cast<std::uint32_t>(k * 1000);
  f.ipId = static_cast<std::uint16_t>(100 + k);
  // Two NOPs and a 10-byte timestamp option, bringing the TCP header to 32 bytes.
  f.options = {1, 1, 8, 10, 0, 0, 0, 9, 0, 0, 0, 3};
  if (change) change(f);
  // A source starting with 'f' is IPv6 and gets an IPv6 destination.
  const char* to = from[0] == 'f' ? "fd00::2" : "10.0.0.2";
  return TcpPacket(from, to, Pattern(size, k * 1000), f);
}

// The packets in buffers with room in front, as the device hands them over.
struct Batch {
  explicit Batch(const Packets& packets) {
    for (const auto& p : packets) {
      auto& b = storage.emplace_back(kOffset, 0xee);
      b.insert(b.end(), p.begin(), p.end());
    }
    for (auto& b : storage) spans.emplace_back(b);
  }
  Packets storage;
  std::vector<std::span<std::uint8_t>> spans;
};

std::vector<std::vector<std::size_t>> members(const Coalescer& c,
                                              std::span<const Coalescer::Group> groups) {
  std::vector<std::vector<std::size_t>> out;
  for (const auto& g : groups) {
    auto& m = out.emplace_back();
    // Walks each group through Next, as a writer would, turning it into the list of its packet
    // indices.
    for (std::size_t k = 0, i = g.first; k < g.count; ++k, i = c.Next(i)) m.push_back(i);
  }
  return out;
}

struct PlanCase {
  const char* name;
  Packets packets;
  std::vector<std::vector<std::size_t>> want;
};

TEST(Coalesce, PlansOnlyWhatContinuesAFlowUnchanged) {
  auto with = [](auto change) { return [change](TcpFields& f) { change(f); }; };
  // Expected groups are lists of packet indices. In the gap case, segment 2's sequence 7000 does
  // not follow the expected 6000, so it starts a new group that segment 3 joins. A 500-byte head
  // sets the segment size to 500, so a 1000-byte follower cannot join. A bare acknowledgement has
  // no data, so it cannot merge; since it shares the flow, it closes the open group, and the later
  // segment starts anew.
  const PlanCase cases[] = {
      {"one flow", {segment(0), segment(1), segment(2)}, {{0, 1, 2}}},
      {"IPv6", {segment(0, "fd00::1"), segment(1, "fd00::1")}, {{0, 1}}},
      {"a gap in the sequence", {segment(0), segment(2), segment(3)}, {{0}, {1, 2}}},
      {"a repeat", {segment(0), segment(0)}, {{0}, {1}}},
      {"a short segment ends the run",
       {segment(0), segment(1, "10.0.0.1", nullptr, 600), segment(2)},
       {{0, 1}, {2}}},
      {"a push ends the run",
       {segment(0), segment(1, "10.0.0.1", with([](auto& f) { f.flags |= kPsh; })), segment(2)},
       {{0, 1}, {2}}},
      {"a longer segment starts anew",
       {segment(0, "10.0.0.1", nullptr, 500),
        segment(0, "10.0.0.1", [](auto& f) { f.seq += 500; })},
       {{0}, {1}}},
      {"another acknowledgement",
       {segment(0), segment(1, "10.0.0.1", with([](auto& f) { f.ack += 1; }))},
       {{0}, {1}}},
      {"another window",
       {segment(0), segment(1, "10.0.0.1", with([](auto& f) { f.window += 1; }))},
       {{0}, {1}}},
      {"other options",
       {segment(0), segment(1, "10.0.0.1", with([](auto& f) { f.options[11] = 4; }))},
       {{0}, {1}}},
      {"a FIN goes alone",
       {segment(0), segment(1, "10.0.0.1", with([](auto& f) { f.flags |= kFin; })), segment(2)},
       {{0}, {1}, {2}}},
      {"a SYN goes alone",
       {segment(0, "10.0.0.1", with([](auto& f) { f.flags = kSyn | kAck; })), segment(1)},
       {{0}, {1}}},
      {"two flows interleaved",
       {segment(0), segment(0, "10.0.0.3"), segment(1), segment(1, "10.0.0.3")},
       {{0, 2}, {1, 3}}},
      {"a bare acknowledgement of the flow keeps its place",
       {segment(0), segment(1, "10.0.0.1", nullptr, 0), segment(1)},
       {{0}, {1}, {2}}},
      {"UDP passes",
       {UdpPacket("10.0.0.1", "10.0.0.2", "x"), segment(0), segment(1)},
       {{0}, {1, 2}}},
      {"not an IP packet", {{0x00, 0x01}, segment(0)}, {{0}, {1}}},
  };
  // One Coalescer is reused across every case, so each Plan must discard the groups and open flows
  // left by the batch before.
  Coalescer c;
  for (const auto& tc : cases) {
    Batch batch(tc.packets);
    // The case name is printed on failure to identify the row.
    EXPECT_EQ(members(c, c.Plan(batch.spans, kOffset)), tc.want) << tc.name;
  }
}

TEST(Coalesce, StopsBeforeTheLargestPacket) {
  Packets packets;
  // Seventy full segments of one flow, more than one super-packet can hold.
  for (std::size_t k = 0; k < 70; ++k) packets.push_back(segment(k));
  Batch batch(packets);
  Coalescer c;
  auto groups = c.Plan(batch.spans, kOffset);
  ASSERT_EQ(groups.size(), 2u);
  // 52 bytes of headers and 65 segments of 1000 bytes fit in 65535.
  EXPECT_EQ(groups[0].count, 65u);
  EXPECT_EQ(groups[1].count, 5u);
}

// The super-packet the kernel gets, cut up again as the kernel would for
// forwarding, gives back the very packets that went in.
TEST(Coalesce, BuildsASuperPacketThatSegmentsBackIntoTheOriginals) {
  // Runs once over IPv4 and once over IPv6.
  for (const char* from : {"10.0.0.1", "fd00::1"}) {
    SCOPED_TRACE(from);
    Packets packets;
    for (std::size_t k = 0; k < 4; ++k) packets.push_back(segment(k, from));
    // A short final segment with PSH ends the group, and its PSH must reach the super-packet.
    packets.push_back(segment(
        4, from, [](auto& f) { f.flags |= kPsh; }, 321));
    Batch batch(packets);
    Coalescer c;
    auto groups = c.Plan(batch.spans, kOffset);
    ASSERT_EQ(groups.size(), 1u);
    // Build refuses any buffer smaller than kMaxVirtioPacket, whatever the group's real size.
    std::vector<std::uint8_t> out(kMaxVirtioPacket);
    std::size_t size = c.Build(groups[0], batch.spans, kOffset, out);
    ASSERT_GT(size, VirtioHeader::kSize);

    auto header = VirtioHeader::Read(std::span(out).first<VirtioHeader::kSize>());
    const bool v6 = from[0] == 'f';
    const std::size_t ip = v6 ? 40 : 20;
    EXPECT_EQ(header.flags, VirtioHeader::kNeedsChecksum);
    EXPECT_EQ(header.gsoType, v6 ? VirtioHeader::kGsoTcp6 : VirtioHeader::kGsoTcp4);
    EXPECT_EQ(header.gsoSize, 1000);
    // The IP header plus the 32-byte TCP header.
    EXPECT_EQ(header.headerLength, ip + 32);
    EXPECT_EQ(header.checksumStart, ip);
    EXPECT_EQ(header.checksumOffset, 16);
    std::span<const std::uint8_t> super(out.data() + VirtioHeader::kSize,
                                        size - VirtioHeader::kSize);
    // The payload is 4 * 1000 + 321 = 4321 bytes.
    EXPECT_EQ(super.size(), ip + 32 + 4321);
    // Only the last member carried PSH, and Build sets it on the merged header.
    EXPECT_EQ(super[ip + 13], kAck | kPsh);
    // IPv6 has no header checksum, so only IPv4's is checked.
    if (!v6) {
      EXPECT_EQ(testing::SlowSum(super.first(20)), 0xffffu);
    }

    // Segmenting with the header Build wrote must restore every original byte, including IP ids,
    // sequence numbers, flags and checksums.
    auto again = SuperPacket::Parse(header, super);
    ASSERT_TRUE(again);
    ASSERT_EQ(again->Segments(), packets.size());
    for (std::size_t k = 0; k < packets.size(); ++k) {
      // 2000 bytes is room for a 1000-byte segment and its headers.
      std::vector<std::uint8_t> seg(2000);
      // A failed write leaves an empty vector, which then fails the comparison.
      seg.resize(again->WriteSegment(k, seg).value_or(0));
      EXPECT_EQ(seg, packets[k]) << k;
    }
  }
}

TEST(Coalesce, BuildRefusesAGroupOfOneAndASmallBuffer) {
  Batch batch({segment(0), segment(1)});
  Coalescer c;
  auto groups = c.Plan(batch.spans, kOffset);
  std::vector<std::uint8_t> small(1000);
  // groups[0] holds both packets, but 1000 bytes is below kMaxVirtioPacket.
  EXPECT_EQ(c.Build(groups[0], batch.spans, kOffset, small), 0u);
  std::vector<std::uint8_t> out(kMaxVirtioPacket);
  // A hand-made group of one is refused even with enough room.
  EXPECT_EQ(c.Build({0, 1}, batch.spans, kOffset, out), 0u);
}

}  // namespace
}  // namespace orvane::wireguard
