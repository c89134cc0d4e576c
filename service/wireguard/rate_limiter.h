#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <utility>

#include "wireguard/clock.h"
#include "wireguard/ip.h"

namespace orvane::wireguard {

// How often one source may have a handshake message worked on while the
// device is under load: a token bucket per IPv4 address or IPv6 /64 (a
// single host commonly holds a whole /64), refilled at 20 messages a second
// and holding at most 5. A sender that proved its address with a cookie can
// then still cost us no more than that many Diffie-Hellman computations.
class HandshakeRateLimiter {
 public:
  static constexpr int kMessagesPerSecond = 20;
  static constexpr int kBurst = 5;
  // Beyond this many sources at once a new one is refused until idle ones
  // are swept, so a flood from many addresses cannot grow the table.
  static constexpr std::size_t kMaxSources = 8192;

  // True when a message from `source` may be worked on at `now`; it then
  // takes one token.
  bool Allow(const IpAddress& source, Steady::time_point now);

 private:
  // A bucket's tokens are kept as time: each message costs kCost.
  static constexpr Steady::duration kCost =
      std::chrono::duration_cast<Steady::duration>(std::chrono::seconds(1)) / kMessagesPerSecond;
  static constexpr Steady::duration kFull = kCost * kBurst;
  // A bucket idle this long is full again, so forgetting it changes nothing.
  static constexpr Steady::duration kIdle = std::chrono::seconds(1);
  static_assert(kIdle >= kFull);

  struct Bucket {
    Steady::duration tokens;
    Steady::time_point last;
  };
  // (IPv6, the address or the /64's first eight bytes).
  using Source = std::pair<bool, std::uint64_t>;
  static Source sourceOf(const IpAddress& address);
  void sweepLocked(Steady::time_point now);

  std::mutex mu_;  // guards buckets_ and lastSweep_
  std::map<Source, Bucket> buckets_;
  Steady::time_point lastSweep_{};
};

}  // namespace orvane::wireguard
