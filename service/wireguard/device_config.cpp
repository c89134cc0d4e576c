/*
 * Applies and renders the device's text configuration. IpcSet parses a whole text first. Under the
 * state lock it changes the sockets, then, under the exclusive configuration lock, the private key
 * and the peers. Only after both locks are released does it send the keepalives that newly
 * switched-on peers need. Peers removed while a text is applied leave their last initiation
 * timestamp in a map, so a peer re-added with the same key in that text still refuses old
 * initiations. Rendering holds the shared configuration lock and writes one key=value line at a
 * time into secret text.
 */
#include <cerrno>

#include "base/encoding.h"
#include "wireguard/device.h"

namespace orvane::wireguard {
namespace {

void line(SecretText& out, std::string_view key, std::string_view value) {
  out.append(key).append("=").append(value).append("\n");
}

// Writes the key's hex straight into out instead of through an intermediate string.
void keyLine(SecretText& out, std::string_view key, const Key& value) {
  out.append(key).append("=");
  AppendKeyHex(out, value);
  out.append("\n");
}

}  // namespace

base::Status Device::IpcSet(std::string_view text) {
  auto change = ParseConfigText(text);
  if (!change) {
    log_.Errorf("%s", change.error().text());
    return std::unexpected(change.error());
  }
  // Collected under the locks but sent only at the end, once stateMu_ and configMu_ are both
  // released.
  std::vector<PeerPtr> announce;
  {
    std::lock_guard state(stateMu_);
    if (closed_) return std::unexpected(IpcFailure(EIO, "wireguard: device is closed"));
    // Only the sockets can refuse a checked text, so they go first: when
    // they refuse, nothing else has changed yet.
    if (auto bound = applyBindSettingsLocked(*change); !bound) {
      log_.Errorf("%s", bound.error().text());
      return bound;
    }
    // applyBindSettingsLocked takes configMu_ itself, so the configuration lock may only be taken
    // after it has returned.
    std::unique_lock config(configMu_);
    if (change->privateKey) applyPrivateKeyLocked(*change->privateKey);
    InitiationFloors removed;
    // replace_peers removes every peer first, recording each one's last initiation timestamp in
    // removed for applyPeerLocked.
    if (change->replacePeers) {
      while (!peers_.empty()) removePeerLocked(peers_.begin(), &removed);
    }
    for (const auto& peer : change->peers) applyPeerLocked(peer, announce, removed);
    // A device that is down announces nothing; the keepalive settings themselves still stand.
    if (!up_) announce.clear();
  }
  for (const auto& peer : announce) sendKeepalive(peer);
  return {};
}

base::Status Device::applyBindSettingsLocked(const ConfigChange& change) {
  std::uint16_t oldPort;
  std::uint32_t oldMark;
  {
    std::shared_lock config(configMu_);
    oldPort = listenPort_;
    oldMark = fwmark_;
  }
  // A setting counts as changed only when it is given and differs, so repeating the current port
  // does not reopen the socket.
  bool markChanged = change.fwmark && *change.fwmark != oldMark;
  bool portChanged = change.listenPort && *change.listenPort != oldPort;
  if (markChanged) {
    // On refusal the old mark is set again, ignoring whether that succeeds.
    if (auto marked = bind_->SetMark(*change.fwmark); !marked) {
      (void)bind_->SetMark(oldMark);
      return std::unexpected(
          IpcFailure(EIO, marked.error().wrap("wireguard: fwmark refused").text()));
    }
  }
  // While the device is down only listenPort_ is stored below; the socket is left alone.
  if (portChanged && up_) {
    std::uint16_t previous = boundPort_;
    // The old socket is closed before the new port is tried, so another socket can take the old
    // port in between; restoreBindLocked deals with that.
    closeBindLocked();
    if (auto moved = listenLocked(*change.listenPort); !moved) {
      if (markChanged) (void)bind_->SetMark(oldMark);
      auto refused = moved.error().wrap("wireguard: listen port refused").text();
      return std::unexpected(IpcFailure(EADDRINUSE, restoreBindLocked(previous, oldPort, refused)));
    }
  }
  // Stored only after the sockets accepted both changes, so a refused text leaves fwmark_ and
  // listenPort_ as they were.
  std::unique_lock config(configMu_);
  if (change.fwmark) fwmark_ = *change.fwmark;
  if (change.listenPort) listenPort_ = *change.listenPort;
  return {};
}

// Another socket may take the old port in the moment it is closed. When any
// port will do, another one serves as well; otherwise the device is down,
// and the answer says so rather than that nothing changed.
std::string Device::restoreBindLocked(std::uint16_t previous, std::uint16_t configured,
                                      std::string refused) {
  // Example: previous is 51820 and another socket took it. With configured 0 the second try binds
  // any free port and only the refusal is returned; with configured 51820 the device goes down and
  // the text says so.
  auto back = listenLocked(previous);
  if (!back && configured == 0) back = listenLocked(0);
  if (back) return refused;
  downLocked();
  return refused + "; the device is down: re-opening port " + std::to_string(previous) +
         " failed: " + back.error().text();
}

void Device::applyPrivateKeyLocked(const Key& privateKey) {
  // Setting the same key again keeps every session; the comparison runs in constant time.
  if (identity_ && EqualConstantTime(identity_->privateKey, privateKey)) return;
  // Sessions and handshakes made under the old key are worthless now.
  for (const auto& [key, peer] : peers_) forgetSessions(peer);
  if (IsZero(privateKey)) {
    if (identity_) Wipe(identity_->privateKey);
    identity_.reset();
    return;
  }
  identity_ = StaticIdentity{privateKey, PublicKeyOf(privateKey)};
  cookieChecker_.SetLocalPublicKey(identity_->publicKey);
  // A peer with our own key would be ourselves.
  if (auto self = peers_.find(identity_->publicKey); self != peers_.end()) {
    // Null for removed: no initiation floor is kept for this peer.
    removePeerLocked(self, nullptr);
  }
}

void Device::applyPeerLocked(const PeerChange& change, std::vector<PeerPtr>& announce,
                             InitiationFloors& removed) {
  auto it = peers_.find(change.publicKey);
  if (change.remove) {
    if (it != peers_.end()) removePeerLocked(it, &removed);
    return;
  }
  std::optional<Tai64n> floor;
  // update_only never creates a peer, and a peer with our own public key is never created. A new
  // peer takes the floor of a peer with this key removed earlier in the same text.
  if (it == peers_.end()) {
    if (change.updateOnly) return;
    if (identity_ && identity_->publicKey == change.publicKey) return;
    auto peer = std::make_shared<Peer>(change.publicKey, [] { return RandomJitter(); });
    it = peers_.emplace(change.publicKey, std::move(peer)).first;
    if (auto seen = removed.find(change.publicKey); seen != removed.end()) floor = seen->second;
  }
  const PeerPtr& peer = it->second;
  // Without replace_allowed_ips the given prefixes are added to those the peer already owns.
  if (change.replaceAllowedIps) allowedIps_.RemovePeer(peer.get());
  for (const auto& prefix : change.allowedIps) allowedIps_.Insert(prefix, peer);

  std::lock_guard lock(peer->mu);
  // The same party again: what it sent before is still old news.
  if (floor) peer->lastInitiationTimestamp = floor;
  if (change.presharedKey) peer->presharedKey = *change.presharedKey;
  if (change.endpoint) peer->endpoint = *change.endpoint;
  if (change.persistentKeepalive) {
    peer->persistentKeepalive = *change.persistentKeepalive;
    peer->timers.SetPersistentKeepalive(std::chrono::seconds(*change.persistentKeepalive));
    // Switching the keepalive on makes the peer speak at once, which
    // starts a handshake when there is no session yet.
    if (*change.persistentKeepalive > 0) announce.push_back(peer);
  }
}

// Peer::Remove runs under the peer's lock and returns the indices to free; the routes and the map
// entry go after, and erasing invalidates it.
void Device::removePeerLocked(std::map<Key, PeerPtr>::iterator it, InitiationFloors* removed) {
  const PeerPtr& peer = it->second;
  std::vector<std::uint32_t> dropped;
  {
    std::lock_guard lock(peer->mu);
    dropped = peer->Remove();
    if (removed && peer->lastInitiationTimestamp) {
      removed->insert_or_assign(peer->publicKey, *peer->lastInitiationTimestamp);
    }
  }
  removeIndices(dropped);
  allowedIps_.RemovePeer(peer.get());
  peers_.erase(it);
}

base::Result<std::string> Device::IpcGet() const { return render(true); }

base::Result<std::string> Device::IpcGetWithoutKeys() const { return render(false); }

base::Result<std::string> Device::render(bool withKeys) const {
  // Grown where a move leaves no copy of a key behind; the caller gets one
  // copy of the exact size.
  SecretText out;
  std::shared_lock config(configMu_);
  if (identity_ && withKeys) keyLine(out, "private_key", identity_->privateKey);
  // The bound port is shown while there is one, so a configured 0 reads as the port actually in
  // use.
  std::uint16_t port = boundPort_ ? boundPort_.load() : listenPort_;
  if (port) line(out, "listen_port", std::to_string(port));
  if (fwmark_) line(out, "fwmark", std::to_string(fwmark_));
  for (const auto& [key, peer] : peers_) renderPeer(*peer, withKeys, out);
  return std::string(out.begin(), out.end());
}

void Device::renderPeer(const Peer& peer, bool withKeys, SecretText& out) const {
  line(out, "public_key", base::HexEncode(peer.publicKey));
  {
    std::lock_guard lock(peer.mu);
    if (withKeys) keyLine(out, "preshared_key", peer.presharedKey);
    line(out, "protocol_version", "1");
    if (peer.endpoint) line(out, "endpoint", peer.endpoint->ToString());
    // The handshake time is split into whole seconds and the remainder: 1.5 s after the epoch
    // gives sec 1 and nsec 500000000.
    auto since = peer.lastHandshake.time_since_epoch();
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(since);
    auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - secs);
    line(out, "last_handshake_time_sec", std::to_string(secs.count()));
    line(out, "last_handshake_time_nsec", std::to_string(nanos.count()));
    line(out, "persistent_keepalive_interval", std::to_string(peer.persistentKeepalive));
  }
  // The byte counters are atomics, read outside the peer's lock.
  line(out, "tx_bytes", std::to_string(peer.txBytes.load()));
  line(out, "rx_bytes", std::to_string(peer.rxBytes.load()));
  for (const auto& prefix : allowedIps_.PrefixesOf(&peer))
    line(out, "allowed_ip", prefix.ToString());
}

}  // namespace orvane::wireguard
