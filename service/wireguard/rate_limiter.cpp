/*
 * Keeps a token bucket per source in one map under a mutex; each Allow first sweeps out idle
 * buckets, at most once per kIdle.
 */
#include "wireguard/rate_limiter.h"

#include <algorithm>

namespace orvane::wireguard {

HandshakeRateLimiter::Source HandshakeRateLimiter::sourceOf(const IpAddress& address) {
  std::uint64_t bits = 0;
  auto significant = address.v6 ? std::size_t{8} : std::size_t{4};
  // IPv6 keeps only its first eight bytes, so every address in one /64 maps to the same key.
  for (std::size_t i = 0; i < significant; ++i) bits = bits << 8 | address.bytes[i];
  return {address.v6, bits};
}

void HandshakeRateLimiter::sweepLocked(Steady::time_point now) {
  if (now - lastSweep_ < kIdle) return;
  lastSweep_ = now;
  std::erase_if(buckets_, [&](const auto& entry) { return now - entry.second.last >= kIdle; });
}

bool HandshakeRateLimiter::Allow(const IpAddress& source, Steady::time_point now) {
  std::lock_guard lock(mu_);
  sweepLocked(now);
  auto key = sourceOf(source);
  auto found = buckets_.find(key);
  if (found == buckets_.end()) {
    if (buckets_.size() >= kMaxSources) return false;
    // A new source starts with a full burst less this message: five allowed, four left.
    buckets_.emplace(key, Bucket{kFull - kCost, now});
    return true;
  }
  auto& bucket = found->second;
  // A clock that went backwards (it never should) refills nothing.
  auto refill = std::max(now - bucket.last, Steady::duration::zero());
  // Tokens are time: 120 ms idle at a cost of 50 ms each refills 2.4 messages, capped at kFull.
  bucket.tokens = std::min(bucket.tokens + refill, kFull);
  bucket.last = now;
  if (bucket.tokens < kCost) return false;
  bucket.tokens -= kCost;
  return true;
}

}  // namespace orvane::wireguard
