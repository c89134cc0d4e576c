#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "wireguard/offload.h"

namespace orvane::wireguard {

// Merges the TCP segments of one flow in a batch of IP packets into
// super-packets for a TUN device with offloads, as the kernel's GRO would:
// segments merge while they continue each other's sequence, carry the same
// addresses, ports, acknowledgement, window and options, and every one but
// the last is full (the first's size). Packets of one flow keep their order;
// everything else goes as it is. Holds its planning state between batches
// so no memory is allocated per batch once warm.
class Coalescer {
 public:
  // A packet to write alone (count 1) or a run of `count` packets that
  // Build merges, starting with packet `first`.
  struct Group {
    std::size_t first = 0;
    std::size_t count = 1;
  };

  // Plans the batch: each packet is bufs[i] from `offset` on. The groups
  // come in the order of their first packets.
  std::span<const Group> Plan(std::span<const std::span<std::uint8_t>> bufs, std::size_t offset);
  // Writes the virtio header and super-packet of a planned group of two or
  // more to `out` (at least kMaxVirtioPacket bytes); returns its size, 0
  // for a group of one or too small an `out`.
  std::size_t Build(const Group& group, std::span<const std::span<std::uint8_t>> bufs,
                    std::size_t offset, std::span<std::uint8_t> out) const;
  // The packet after `packet` in its planned group.
  std::size_t Next(std::size_t packet) const { return next_[packet]; }

 private:
  // A group that may still grow.
  struct Open {
    std::size_t group = 0;  // index in groups_
    std::span<const std::uint8_t> head;
    L4Layout layout;       // the head's
    std::size_t last = 0;  // the packet that joined last
    std::uint32_t nextSeq = 0;
    std::size_t segmentSize = 0;
    std::size_t length = 0;  // of the merged packet so far
  };
  // How many groups may stay open at once; the oldest closes for a new one.
  static constexpr std::size_t kMaxOpen = 32;

  std::vector<Group> groups_;
  std::vector<std::size_t> next_;  // the packet after each one in its group
  std::vector<Open> open_;
};

}  // namespace orvane::wireguard
