#pragma once

#include <array>
#include <cstdint>

namespace orvane::wireguard {

// The sliding window of received transport counters (the bitmap scheme of
// RFC 6479): a counter is accepted once, and only while it is no more than
// kReplayWindow below the highest counter seen. Check only counters of
// messages that authenticated, so forgeries cannot move the window.
class ReplayWindow {
 public:
  static constexpr std::size_t kWordBits = 64;
  static constexpr std::size_t kWords = 128;
  // One word of the ring is always being recycled, so it does not count.
  static constexpr std::uint64_t kReplayWindow = (kWords - 1) * kWordBits;

  // True if `counter` is new and within the window (and then marks it);
  // counters at or above `limit` are refused outright.
  bool Accept(std::uint64_t counter, std::uint64_t limit);

 private:
  std::array<std::uint64_t, kWords> words_{};
  std::uint64_t highest_ = 0;
};

}  // namespace orvane::wireguard
