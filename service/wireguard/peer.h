#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "wireguard/cookie.h"
#include "wireguard/ip.h"
#include "wireguard/keypair.h"
#include "wireguard/noise.h"
#include "wireguard/timers.h"

namespace orvane::wireguard {

// Packets waiting for a session are kept up to this many; the oldest go first.
inline constexpr std::size_t kMaxStagedPackets = 128;

// One remote party: its keys, where it is, its sessions and its timers.
// The device does the sending and receiving; a Peer only keeps the state,
// and every field below `mu` is guarded by it.
class Peer {
 public:
  Peer(const Key& publicKey, PeerTimers::Jitter jitter);

  const Key publicKey;

  // Byte counters of transport messages, counted as they go on the wire.
  std::atomic<std::uint64_t> rxBytes{0};
  std::atomic<std::uint64_t> txBytes{0};

  mutable std::mutex mu;  // guards every field below
  // Set once the device has let go of the peer. A thread that still holds
  // it (timers, the TUN thread, a send after a configuration change or a
  // received packet) must then leave it alone: no staging, no handshake,
  // no session, so nothing of it lingers in the device.
  bool removed = false;
  Key presharedKey{};
  std::optional<Endpoint> endpoint;
  std::uint16_t persistentKeepalive = 0;
  CookieJar cookies;
  PeerTimers timers;

  // Our initiation that awaits a response, with the index it was sent under.
  std::optional<InitiatorState> initiation;
  std::optional<Steady::time_point> lastInitiationSent;
  // The newest initiation accepted from this peer, against replays and floods.
  std::optional<Tai64n> lastInitiationTimestamp;
  std::optional<Steady::time_point> lastInitiationReceived;

  // Sessions: `current` sends; `previous` still receives what was in
  // flight; `next` is a responder's session not yet confirmed by the
  // initiator's first transport message.
  std::shared_ptr<Keypair> current;
  std::shared_ptr<Keypair> previous;
  std::shared_ptr<Keypair> next;
  Wall::time_point lastHandshake{};  // epoch when none

  std::deque<std::vector<std::uint8_t>> staged;

  // Each returns the indices of the sessions (or the pending handshake) it
  // dropped, for the caller to remove from the device's index table.
  std::vector<std::uint32_t> InstallSession(std::shared_ptr<Keypair> keypair);
  // Moves `next` to current once the initiator has used it; true if it did.
  bool ConfirmNext(const Keypair* used, std::vector<std::uint32_t>& dropped);
  // Every session and our pending initiation.
  std::vector<std::uint32_t> ClearKeys();
  // ClearKeys, and the timers and the packets waiting for a session too.
  std::vector<std::uint32_t> Forget();
  // Forget, for good: the peer is marked removed and its preshared key wiped.
  std::vector<std::uint32_t> Remove();

  // Keeps a packet for the next session; a removed peer keeps nothing.
  void Stage(std::span<const std::uint8_t> packet);
};

}  // namespace orvane::wireguard
