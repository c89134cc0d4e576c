/*
 * Tracks accepted counters as bits in a ring of 64-bit words indexed by counter / 64; a new
 * highest counter zeroes the words it passes before its bit is tested and set.
 */
#include "wireguard/replay.h"

#include <algorithm>

namespace orvane::wireguard {

bool ReplayWindow::Accept(std::uint64_t counter, std::uint64_t limit) {
  if (counter >= limit) return false;
  std::uint64_t word = counter / kWordBits;
  if (counter > highest_) {
    std::uint64_t current = highest_ / kWordBits;
    // A jump of 128 words or more clears each slot just once.
    std::uint64_t clear = std::min<std::uint64_t>(word - current, kWords);
    for (std::uint64_t i = 1; i <= clear; ++i) words_[(current + i) % kWords] = 0;
    highest_ = counter;
  } else if (highest_ - counter > kReplayWindow) {
    return false;
  }
  std::uint64_t bit = std::uint64_t(1) << (counter % kWordBits);
  std::uint64_t& slot = words_[word % kWords];
  if (slot & bit) return false;
  slot |= bit;
  return true;
}

}  // namespace orvane::wireguard
