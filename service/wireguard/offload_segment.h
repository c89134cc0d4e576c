#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "wireguard/offload.h"

namespace orvane::wireguard {

// A packet as a TUN device with offloads hands it over: one that goes as it
// is, perhaps with its transport checksum still to complete, or a TCP or UDP
// super-packet to be cut into segments of the header's `gsoSize` payload
// bytes, each a packet of its own with its own lengths, IPv4 id, sequence
// number, flags and checksums. Views the packet; keeps no copy.
class SuperPacket {
 public:
  // nullopt when the header and the packet do not describe anything that
  // could be sent (such a packet is dropped).
  static std::optional<SuperPacket> Parse(const VirtioHeader& header,
                                          std::span<const std::uint8_t> packet);

  std::size_t Segments() const { return segments_; }
  // Writes segment `index` (below Segments()) to the front of `out`; its
  // size, or nullopt when it does not fit.
  std::optional<std::size_t> WriteSegment(std::size_t index, std::span<std::uint8_t> out) const;

 private:
  SuperPacket(std::span<const std::uint8_t> packet, const VirtioHeader& header)
      : packet_(packet), header_(header) {}
  std::optional<std::size_t> writeWhole(std::span<std::uint8_t> out) const;

  std::span<const std::uint8_t> packet_;
  VirtioHeader header_;
  std::optional<L4Layout> layout_;  // set for a super-packet
  std::size_t segments_ = 1;
};

}  // namespace orvane::wireguard
