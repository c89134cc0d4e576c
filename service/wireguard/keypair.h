#pragma once

#include <atomic>
#include <cstdint>

#include "wireguard/clock.h"
#include "wireguard/noise.h"
#include "wireguard/replay.h"

namespace orvane::wireguard {

// One session's keys. Shared (by pointer) between the peer's slots, the
// device's index table and packets in flight, so a rotation never pulls
// keys from under a thread that is using them.
struct Keypair {
  Keypair(const SessionKeys& k, Steady::time_point born) : keys(k), created(born) {}
  Keypair(const Keypair&) = delete;
  Keypair& operator=(const Keypair&) = delete;

  SessionKeys keys;  // fixed after construction; its keys wipe themselves
  const Steady::time_point created;
  std::atomic<std::uint64_t> sendCounter{0};
  // Touched only where the device releases received batches, one batch at
  // a time on one thread, in the order they arrived.
  ReplayWindow replay;
};

}  // namespace orvane::wireguard
