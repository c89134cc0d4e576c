#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace orvane::wireguard {

// The header a TUN device opened with IFF_VNET_HDR puts in front of every
// packet (struct virtio_net_hdr, in the host's byte order): how the kernel
// left the packet's checksum and how it is to be cut into segments.
struct VirtioHeader {
  static constexpr std::size_t kSize = 10;
  static constexpr std::uint8_t kNeedsChecksum = 1;
  static constexpr std::uint8_t kGsoNone = 0;
  static constexpr std::uint8_t kGsoTcp4 = 1;
  static constexpr std::uint8_t kGsoTcp6 = 4;
  static constexpr std::uint8_t kGsoUdpL4 = 5;
  static constexpr std::uint8_t kGsoEcn = 0x80;

  std::uint8_t flags = 0;
  std::uint8_t gsoType = kGsoNone;
  std::uint16_t headerLength = 0;
  std::uint16_t gsoSize = 0;
  std::uint16_t checksumStart = 0;
  std::uint16_t checksumOffset = 0;

  static VirtioHeader Read(std::span<const std::uint8_t, kSize> bytes);
  void Write(std::span<std::uint8_t, kSize> bytes) const;
};

// The largest IP packet, and the largest a TUN device hands over or takes
// with its virtio header.
inline constexpr std::size_t kMaxIpPacket = 65535;
inline constexpr std::size_t kMaxVirtioPacket = VirtioHeader::kSize + kMaxIpPacket;

inline constexpr std::uint8_t kProtoTcp = 6;
inline constexpr std::uint8_t kProtoUdp = 17;

// Where an IPv4 or IPv6 packet's transport header sits and how long the
// headers are. Only packets whose transport header follows the IP header
// directly (no IPv6 extension headers, no IPv4 fragment) are described.
struct L4Layout {
  bool v6 = false;
  std::uint8_t protocol = 0;
  std::size_t ipLength = 0;  // the IP header's
  std::size_t l4Length = 0;  // the TCP header's with options, or 8 for UDP
  std::size_t headers() const { return ipLength + l4Length; }
};
std::optional<L4Layout> ParseL4(std::span<const std::uint8_t> packet);

// The Internet checksum: a ones' complement sum, kept unfolded while bytes
// are added, folded to 16 bits at the end.
std::uint64_t ChecksumAdd(std::span<const std::uint8_t> bytes, std::uint64_t sum = 0);
std::uint16_t ChecksumFold(std::uint64_t sum);
// The TCP/UDP pseudo-header of `packet` (its addresses) for `protocol` and
// a transport length of `length`.
std::uint64_t PseudoHeaderSum(const L4Layout& layout, std::span<const std::uint8_t> packet,
                              std::size_t length);
// Recomputes an IPv4 header's checksum in place.
void SetIpv4HeaderChecksum(std::span<std::uint8_t> header);

inline std::uint16_t LoadBe16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] << 8 | p[1]);
}
inline std::uint32_t LoadBe32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}
inline void StoreBe16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 8);
  p[1] = static_cast<std::uint8_t>(v);
}
inline void StoreBe32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

}  // namespace orvane::wireguard
