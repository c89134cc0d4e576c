#include "wireguard/offload_coalesce.h"

#include <algorithm>
#include <cstring>
#include <optional>

namespace orvane::wireguard {
namespace {

constexpr std::uint8_t kTcpAck = 0x10;
constexpr std::uint8_t kTcpPsh = 0x08;

std::uint8_t tcpFlags(std::span<const std::uint8_t> packet, const L4Layout& l) {
  return packet[l.ipLength + 13];
}
std::uint32_t tcpSeq(std::span<const std::uint8_t> packet, const L4Layout& l) {
  return LoadBe32(&packet[l.ipLength + 4]);
}

// A TCP segment with data whose only flags are ACK and perhaps PSH, and
// whose IP header claims exactly its bytes (trailing bytes would otherwise
// be merged as data). IPv4 options are rare enough to leave such packets
// alone.
bool mergeable(std::span<const std::uint8_t> packet, const L4Layout& l) {
  if (l.protocol != kProtoTcp || (!l.v6 && l.ipLength != 20)) return false;
  if ((tcpFlags(packet, l) & ~kTcpPsh) != kTcpAck || packet.size() == l.headers()) return false;
  const std::size_t claimed = l.v6 ? 40 + std::size_t{LoadBe16(&packet[4])} : LoadBe16(&packet[2]);
  return claimed == packet.size();
}

bool sameBytes(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b, std::size_t at,
               std::size_t length) {
  return std::memcmp(a.data() + at, b.data() + at, length) == 0;
}

// Same addresses and ports: `b` is TCP with layout `lb`.
bool sameFlow(std::span<const std::uint8_t> a, const L4Layout& la, std::span<const std::uint8_t> b,
              const L4Layout& lb) {
  if (la.v6 != lb.v6 || la.ipLength != lb.ipLength) return false;
  return (la.v6 ? sameBytes(a, b, 8, 32) : sameBytes(a, b, 12, 8)) &&
         sameBytes(a, b, la.ipLength, 4);
}

// Everything but the lengths, ids, sequence number, PSH and checksums is
// the same, so one header can stand for both.
bool sameHeaders(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b,
                 const L4Layout& l) {
  if (l.v6) {
    if (!sameBytes(a, b, 0, 4) || a[7] != b[7]) return false;  // class, flow label, hop limit
  } else if (a[1] != b[1] || a[8] != b[8] || (a[6] & 0x40) != (b[6] & 0x40)) {
    return false;  // TOS, TTL, don't-fragment
  }
  const std::size_t tcp = l.ipLength;
  return sameBytes(a, b, tcp + 8, 4) &&                    // acknowledgement
         a[tcp + 12] == b[tcp + 12] &&                     // header length
         ((a[tcp + 13] ^ b[tcp + 13]) & ~kTcpPsh) == 0 &&  // flags
         sameBytes(a, b, tcp + 14, 2) &&                   // window
         sameBytes(a, b, tcp + 20, l.l4Length - 20);       // options
}

}  // namespace

std::span<const Coalescer::Group> Coalescer::Plan(std::span<const std::span<std::uint8_t>> bufs,
                                                  std::size_t offset) {
  groups_.clear();
  open_.clear();
  next_.assign(bufs.size(), 0);
  for (std::size_t i = 0; i < bufs.size(); ++i) {
    std::span<const std::uint8_t> packet = bufs[i].subspan(offset);
    auto layout = ParseL4(packet);
    const bool tcp = layout && layout->protocol == kProtoTcp;
    const bool candidate = tcp && mergeable(packet, *layout);
    auto flow = open_.end();
    if (tcp) {
      flow = std::find_if(open_.begin(), open_.end(), [&](const Open& o) {
        return sameFlow(o.head, o.layout, packet, *layout);
      });
    }
    if (flow != open_.end()) {
      const std::size_t payload = packet.size() - layout->headers();
      if (candidate && layout->l4Length == flow->layout.l4Length &&
          tcpSeq(packet, *layout) == flow->nextSeq && payload <= flow->segmentSize &&
          flow->length + payload <= kMaxIpPacket && sameHeaders(flow->head, packet, *layout)) {
        next_[flow->last] = i;
        flow->last = i;
        flow->nextSeq += static_cast<std::uint32_t>(payload);
        flow->length += payload;
        ++groups_[flow->group].count;
        // A short segment or a push ends what the sender had in one go.
        if (payload < flow->segmentSize || (tcpFlags(packet, *layout) & kTcpPsh)) {
          open_.erase(flow);
        }
        continue;
      }
      // Whatever comes next of this flow must follow this packet.
      open_.erase(flow);
    }
    groups_.push_back({i, 1});
    if (!candidate || (tcpFlags(packet, *layout) & kTcpPsh)) continue;
    if (open_.size() == kMaxOpen) open_.erase(open_.begin());
    const std::size_t payload = packet.size() - layout->headers();
    open_.push_back({groups_.size() - 1, packet, *layout, i,
                     tcpSeq(packet, *layout) + static_cast<std::uint32_t>(payload), payload,
                     packet.size()});
  }
  return groups_;
}

std::size_t Coalescer::Build(const Group& group, std::span<const std::span<std::uint8_t>> bufs,
                             std::size_t offset, std::span<std::uint8_t> out) const {
  if (group.count < 2 || out.size() < kMaxVirtioPacket) return 0;
  std::span<const std::uint8_t> head = bufs[group.first].subspan(offset);
  const L4Layout l = *ParseL4(head);
  const std::size_t headers = l.headers();
  std::uint8_t* packet = out.data() + VirtioHeader::kSize;
  std::memcpy(packet, head.data(), headers);
  std::size_t size = headers;
  std::uint8_t lastFlags = 0;
  for (std::size_t k = 0, i = group.first; k < group.count; ++k, i = next_[i]) {
    std::span<const std::uint8_t> member = bufs[i].subspan(offset);
    std::memcpy(packet + size, member.data() + headers, member.size() - headers);
    size += member.size() - headers;
    lastFlags = tcpFlags(member, l);
  }
  packet[l.ipLength + 13] |= lastFlags & kTcpPsh;
  if (l.v6) {
    StoreBe16(packet + 4, static_cast<std::uint16_t>(size - l.ipLength));
  } else {
    StoreBe16(packet + 2, static_cast<std::uint16_t>(size));
    SetIpv4HeaderChecksum({packet, l.ipLength});
  }
  // The kernel completes the checksum of each segment it makes of this, and
  // wants the pseudo-header's sum (not complemented) in the field for that.
  StoreBe16(packet + l.ipLength + 16,
            ChecksumFold(PseudoHeaderSum(l, {packet, size}, size - l.ipLength)));

  VirtioHeader header;
  header.flags = VirtioHeader::kNeedsChecksum;
  header.gsoType = l.v6 ? VirtioHeader::kGsoTcp6 : VirtioHeader::kGsoTcp4;
  header.headerLength = static_cast<std::uint16_t>(headers);
  header.gsoSize = static_cast<std::uint16_t>(head.size() - headers);
  header.checksumStart = static_cast<std::uint16_t>(l.ipLength);
  header.checksumOffset = 16;
  header.Write(out.first<VirtioHeader::kSize>());
  return VirtioHeader::kSize + size;
}

}  // namespace orvane::wireguard
