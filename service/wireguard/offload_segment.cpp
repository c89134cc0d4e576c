/*
 * Cuts a packet that a TUN device delivered with a virtio header back into the packets that go on
 * the wire. Parse checks the header against the packet and, for GSO, counts the segments.
 * WriteSegment then writes each one, adjusting lengths, IPv4 ids, sequence numbers, flags and
 * checksums. A packet without GSO has no layout and is copied whole, with its checksum completed
 * when the header asks for it. Parse must succeed before WriteSegment is called.
 */
#include "wireguard/offload_segment.h"

#include <algorithm>
#include <cstring>

namespace orvane::wireguard {
namespace {

constexpr std::uint8_t kTcpFin = 0x01;
constexpr std::uint8_t kTcpPsh = 0x08;
constexpr std::uint8_t kTcpCwr = 0x80;

// A transport checksum as it goes on the wire: UDP has no zero (that means
// "none"), and the kernel writes 0xffff for TCP's too.
std::uint16_t finishChecksum(std::uint64_t sum) {
  // A zero result becomes 0xffff, which is the same value in ones' complement.
  auto value = static_cast<std::uint16_t>(~ChecksumFold(sum));
  return value == 0 ? 0xffff : value;
}

// The GSO type must agree with the IP version and protocol, so TCPv4 on an IPv6 packet is refused;
// UDP is accepted on either version.
bool gsoMatches(std::uint8_t type, const L4Layout& layout) {
  switch (type) {
    case VirtioHeader::kGsoTcp4:
      return !layout.v6 && layout.protocol == kProtoTcp;
    case VirtioHeader::kGsoTcp6:
      return layout.v6 && layout.protocol == kProtoTcp;
    case VirtioHeader::kGsoUdpL4:
      return layout.protocol == kProtoUdp;
    default:
      return false;
  }
}

}  // namespace

std::optional<SuperPacket> SuperPacket::Parse(const VirtioHeader& header,
                                              std::span<const std::uint8_t> packet) {
  // Capping the size at the largest IP packet keeps every segment length within the 16-bit fields
  // written below.
  if (packet.empty() || packet.size() > kMaxIpPacket) return std::nullopt;
  SuperPacket parsed(packet, header);
  // The ECN bit is masked off because it does not change how the data is cut.
  const std::uint8_t type = header.gsoType & ~VirtioHeader::kGsoEcn;
  if (type == VirtioHeader::kGsoNone) {
    if ((header.flags & VirtioHeader::kNeedsChecksum) &&
        std::size_t{header.checksumStart} + header.checksumOffset + 2 > packet.size()) {
      return std::nullopt;
    }
    return parsed;
  }
  auto layout = ParseL4(packet);
  if (!layout || !gsoMatches(type, *layout) || header.gsoSize == 0) return std::nullopt;
  const std::size_t payload = packet.size() - layout->headers();
  parsed.layout_ = layout;
  // Ceiling division: 4321 bytes of payload with a gsoSize of 1000 gives 5 segments; an empty
  // payload still gives one segment of headers alone.
  parsed.segments_ = std::max<std::size_t>(1, (payload + header.gsoSize - 1) / header.gsoSize);
  return parsed;
}

std::optional<std::size_t> SuperPacket::WriteSegment(std::size_t index,
                                                     std::span<std::uint8_t> out) const {
  if (index >= segments_) return std::nullopt;
  if (!layout_) return writeWhole(out);
  const L4Layout& l = *layout_;
  const std::size_t headers = l.headers();
  // Segment k's data starts k * gsoSize after the headers, and the last one takes the rest: with
  // 4321 bytes, index 4 starts at 4000 with 321 bytes.
  const std::size_t from = index * header_.gsoSize;
  const std::size_t length =
      std::min<std::size_t>(header_.gsoSize, packet_.size() - headers - from);
  const std::size_t size = headers + length;
  if (out.size() < size) return std::nullopt;
  std::memcpy(out.data(), packet_.data(), headers);
  std::memcpy(out.data() + headers, packet_.data() + headers + from, length);

  std::uint8_t* ip = out.data();
  if (l.v6) {
    StoreBe16(ip + 4, static_cast<std::uint16_t>(size - l.ipLength));
  } else {
    StoreBe16(ip + 2, static_cast<std::uint16_t>(size));
    // Segment k gets the head's IPv4 id plus k, so consecutive ids such as 100, 101 and 102 come
    // back.
    StoreBe16(ip + 4, static_cast<std::uint16_t>(LoadBe16(ip + 4) + index));
    SetIpv4HeaderChecksum(out.first(l.ipLength));
  }
  std::uint8_t* l4 = ip + l.ipLength;
  std::size_t checksumAt = 6;
  if (l.protocol == kProtoTcp) {
    // The sequence number advances by the data offset, wrapping modulo 2^32.
    StoreBe32(l4 + 4, LoadBe32(l4 + 4) + static_cast<std::uint32_t>(from));
    // FIN and PSH belong to the end of the data, CWR to its start.
    if (index + 1 < segments_) l4[13] &= ~(kTcpFin | kTcpPsh);
    if (index > 0) l4[13] &= ~kTcpCwr;
    checksumAt = 16;
  } else {
    // The UDP length covers the header and this segment's data.
    StoreBe16(l4 + 4, static_cast<std::uint16_t>(l.l4Length + length));
  }
  // The old field is zeroed first so it does not enter the sum.
  l4[checksumAt] = l4[checksumAt + 1] = 0;
  auto segment = out.subspan(l.ipLength, l.l4Length + length);
  // The pseudo-header seeds the sum with this segment's own transport length, then the header and
  // data are added.
  StoreBe16(l4 + checksumAt,
            finishChecksum(ChecksumAdd(segment, PseudoHeaderSum(l, out, segment.size()))));
  return size;
}

std::optional<std::size_t> SuperPacket::writeWhole(std::span<std::uint8_t> out) const {
  // A too-small out is refused rather than truncated.
  if (out.size() < packet_.size()) return std::nullopt;
  std::memcpy(out.data(), packet_.data(), packet_.size());
  if (header_.flags & VirtioHeader::kNeedsChecksum) {
    // The field holds the pseudo-header's sum; the sum from the start
    // over everything after it completes it.
    std::uint8_t* at = out.data() + header_.checksumStart + header_.checksumOffset;
    // The sum runs from checksumStart to the end of the packet: for IPv4 TCP, start 20 and offset
    // 16 put the field at byte 36.
    auto covered = out.subspan(header_.checksumStart, packet_.size() - header_.checksumStart);
    StoreBe16(at, finishChecksum(ChecksumAdd(covered)));
  }
  return packet_.size();
}

}  // namespace orvane::wireguard
