/*
 * Converts the virtio-net header between its 10-byte form and fields, and locates a packet's
 * transport header. It also provides the Internet checksum helpers that coalescing and
 * segmentation share. ParseL4 is the gate the other code uses: it yields a layout only for
 * unfragmented IPv4 or plain IPv6 carrying TCP or UDP whose headers are wholly present. The
 * checksum functions are split so callers can add several spans and fold once at the end. No state
 * is shared between calls.
 */
#include "wireguard/offload.h"

#include <cstring>

namespace orvane::wireguard {

// The 16-bit fields are copied as raw bytes, so they stay in the host's byte order, unlike the
// big-endian fields inside the packet.
VirtioHeader VirtioHeader::Read(std::span<const std::uint8_t, kSize> bytes) {
  VirtioHeader h;
  h.flags = bytes[0];
  h.gsoType = bytes[1];
  std::memcpy(&h.headerLength, bytes.data() + 2, 2);
  std::memcpy(&h.gsoSize, bytes.data() + 4, 2);
  std::memcpy(&h.checksumStart, bytes.data() + 6, 2);
  std::memcpy(&h.checksumOffset, bytes.data() + 8, 2);
  return h;
}

void VirtioHeader::Write(std::span<std::uint8_t, kSize> bytes) const {
  bytes[0] = flags;
  bytes[1] = gsoType;
  std::memcpy(bytes.data() + 2, &headerLength, 2);
  std::memcpy(bytes.data() + 4, &gsoSize, 2);
  std::memcpy(bytes.data() + 6, &checksumStart, 2);
  std::memcpy(bytes.data() + 8, &checksumOffset, 2);
}

std::optional<L4Layout> ParseL4(std::span<const std::uint8_t> packet) {
  L4Layout layout;
  if (packet.empty()) return std::nullopt;
  // The IP version is the high nibble of the first byte.
  switch (packet[0] >> 4) {
    case 4:
      if (packet.size() < 20) return std::nullopt;
      // The header length counts 32-bit words: a first byte of 0x45 gives 5 * 4 = 20 bytes. The
      // next check masks the more-fragments flag and the 13-bit offset, so only an unfragmented
      // packet is described.
      layout.ipLength = static_cast<std::size_t>(packet[0] & 0x0f) * 4;
      // A fragment's transport header is not where this one's would be.
      if (layout.ipLength < 20 || (LoadBe16(&packet[6]) & 0x3fff) != 0) return std::nullopt;
      layout.protocol = packet[9];
      break;
    case 6:
      if (packet.size() < 40) return std::nullopt;
      layout.v6 = true;
      // Extension headers are not followed, so a next-header value other than TCP or UDP is
      // refused below.
      layout.ipLength = 40;
      layout.protocol = packet[6];
      break;
    default:
      return std::nullopt;
  }
  if (layout.protocol == kProtoTcp) {
    if (packet.size() < layout.ipLength + 20) return std::nullopt;
    // The TCP data offset is the high nibble of byte 12, in words: 0x80 gives 32 bytes, 20 plus 12
    // of options.
    layout.l4Length = static_cast<std::size_t>(packet[layout.ipLength + 12] >> 4) * 4;
    if (layout.l4Length < 20) return std::nullopt;
  } else if (layout.protocol == kProtoUdp) {
    layout.l4Length = 8;
  } else {
    return std::nullopt;
  }
  // Checks that the TCP options or the 8-byte UDP header lie inside the packet.
  if (packet.size() < layout.headers()) return std::nullopt;
  return layout;
}

std::uint64_t ChecksumAdd(std::span<const std::uint8_t> bytes, std::uint64_t sum) {
  // Big-endian 32-bit words fold to the same sum as the 16-bit words they
  // hold, with half the additions.
  const std::uint8_t* p = bytes.data();
  std::size_t n = bytes.size();
  // Bytes 12 34 56 78 add 0x12345678, which folds to 0x1234 + 0x5678, the same as adding the two
  // 16-bit words.
  for (; n >= 4; p += 4, n -= 4) sum += LoadBe32(p);
  if (n >= 2) {
    sum += LoadBe16(p);
    p += 2;
    n -= 2;
  }
  // An odd last byte counts as the high byte of a word padded with zero.
  if (n == 1) sum += std::uint32_t{p[0]} << 8;
  return sum;
}

std::uint16_t ChecksumFold(std::uint64_t sum) {
  while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
  return static_cast<std::uint16_t>(sum);
}

std::uint64_t PseudoHeaderSum(const L4Layout& layout, std::span<const std::uint8_t> packet,
                              std::size_t length) {
  // The source and destination addresses are at bytes 12 to 19 in IPv4 and 8 to 39 in IPv6.
  auto addresses = layout.v6 ? packet.subspan(8, 32) : packet.subspan(12, 8);
  // The protocol and the length seed the sum as plain values, which is the same as adding their
  // zero-padded 16-bit words.
  return ChecksumAdd(addresses, std::uint64_t{layout.protocol} + length);
}

void SetIpv4HeaderChecksum(std::span<std::uint8_t> header) {
  // The checksum field must be zero while the header is summed.
  header[10] = header[11] = 0;
  StoreBe16(&header[10], static_cast<std::uint16_t>(~ChecksumFold(ChecksumAdd(header))));
}

}  // namespace orvane::wireguard
