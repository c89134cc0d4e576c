/*
 * Keeps a peer's three session slots and tears them down; the methods take no lock themselves.
 * Each method that drops a session or the pending initiation collects its local index, so the
 * caller can clear the device's index table.
 */
#include "wireguard/peer.h"

namespace orvane::wireguard {
namespace {

// The index is recorded only when the slot held a session; an empty slot adds nothing.
void drop(std::shared_ptr<Keypair>& slot, std::vector<std::uint32_t>& dropped) {
  if (slot) dropped.push_back(slot->keys.localIndex);
  slot.reset();
}

}  // namespace

Peer::Peer(const Key& key, PeerTimers::Jitter jitter) : publicKey(key), timers(std::move(jitter)) {
  cookies.SetRemotePublicKey(key);
}

std::vector<std::uint32_t> Peer::InstallSession(std::shared_ptr<Keypair> keypair) {
  std::vector<std::uint32_t> dropped;
  if (keypair->keys.initiator) {
    // The initiator may send at once. An unconfirmed responder session
    // becomes the one that still receives; otherwise the old current does.
    if (next) {
      // With next set, the unconfirmed responder session moves to previous, and both the old
      // previous and the old current are dropped.
      drop(previous, dropped);
      previous = std::move(next);
      drop(current, dropped);
    } else {
      drop(previous, dropped);
      previous = std::move(current);
    }
    current = std::move(keypair);
  } else {
    // The responder waits for the initiator's first message before sending.
    drop(next, dropped);
    next = std::move(keypair);
    drop(previous, dropped);
  }
  return dropped;
}

bool Peer::ConfirmNext(const Keypair* used, std::vector<std::uint32_t>& dropped) {
  // Promotes only if the keypair that was used is exactly the pending next; any other keypair
  // changes nothing.
  if (!next || next.get() != used) return false;
  drop(previous, dropped);
  previous = std::move(current);
  current = std::move(next);
  return true;
}

std::vector<std::uint32_t> Peer::ClearKeys() {
  std::vector<std::uint32_t> dropped;
  drop(current, dropped);
  drop(previous, dropped);
  drop(next, dropped);
  if (initiation) {
    dropped.push_back(initiation->localIndex);
    initiation->Wipe();
    initiation.reset();
  }
  return dropped;
}

std::vector<std::uint32_t> Peer::Forget() {
  timers.Stop();
  staged.clear();
  lastInitiationSent.reset();
  return ClearKeys();
}

std::vector<std::uint32_t> Peer::Remove() {
  removed = true;
  Wipe(presharedKey);
  return Forget();
}

void Peer::Stage(std::span<const std::uint8_t> packet) {
  if (removed) return;
  // With 128 packets already staged, the oldest is discarded to make room.
  if (staged.size() >= kMaxStagedPackets) staged.pop_front();
  staged.emplace_back(packet.begin(), packet.end());
}

}  // namespace orvane::wireguard
