#include "wireguard/device.h"

#include "base/encoding.h"

namespace orvane::wireguard {

Device::Device(std::shared_ptr<TunDevice> tun, std::shared_ptr<Bind> bind, logx::Logger log,
               DeviceOptions options)
    : tun_(std::move(tun)),
      bind_(std::move(bind)),
      log_(std::move(log)),
      clock_(options.clock ? std::move(options.clock) : std::make_shared<SystemClock>()),
      handshakeLoadLimit_(options.handshakeLoadLimit),
      timerTick_(options.timerTick) {
  tunReader_ = std::jthread([this] { readTunLoop(); });
  timerThread_ = std::jthread([this] { timerLoop(); });
}

Device::~Device() { Close(); }

base::Status Device::Up() {
  {
    std::lock_guard state(stateMu_);
    if (closed_) return base::fail("wireguard: device is closed");
    if (up_) return {};
    auto opened = openBindLocked();
    if (!opened) return opened;
    up_ = true;
  }
  for (const auto& peer : peers()) {
    bool announce = false;
    {
      std::lock_guard lock(peer->mu);
      announce = peer->persistentKeepalive > 0;
    }
    if (announce) sendKeepalive(peer);
  }
  return {};
}

base::Status Device::Down() {
  std::lock_guard state(stateMu_);
  if (up_) downLocked();
  return {};
}

void Device::Close() {
  {
    std::lock_guard state(stateMu_);
    if (closed_) return;
    closed_ = true;
    if (up_) {
      closeBindLocked();
      up_ = false;
    }
  }
  if (auto closed = tun_->Close(); !closed)
    log_.Errorf("closing the TUN device: %s", closed.error().text());
  if (tunReader_.joinable()) tunReader_.join();
  timersEnd_.cancel();
  if (timerThread_.joinable()) timerThread_.join();
  std::unique_lock config(configMu_);
  while (!peers_.empty()) removePeerLocked(peers_.begin(), nullptr);
}

base::Status Device::BindUpdate() {
  std::lock_guard state(stateMu_);
  if (!up_) return {};
  closeBindLocked();
  auto opened = openBindLocked();
  if (!opened) up_ = false;
  return opened;
}

void Device::SendKeepalivesToPeersWithCurrentKeypair() {
  auto now = clock_->Now();
  for (const auto& peer : peers()) {
    bool current = false;
    {
      std::lock_guard lock(peer->mu);
      current = peer->current &&
                UsableForSending(now - peer->current->created, peer->current->sendCounter.load());
    }
    if (current) sendKeepalive(peer);
  }
}

void Device::DisableRoaming() { roamingDisabled_ = true; }

base::Status Device::Rehandshake(const Key& publicKey) {
  auto peer = peerByKey(publicKey);
  if (!peer) {
    return base::fail("wireguard: no peer " + logx::Short(base::HexEncode(publicKey)) +
                      " to handshake with");
  }
  // The peer itself stays, and with it the newest initiation timestamp it
  // sent: an initiation captured earlier is still a replay afterwards.
  forgetSessions(peer);
  sendInitiation(peer, false);
  return {};
}

void Device::RunTimers() {
  auto now = clock_->Now();
  for (const auto& peer : peers()) {
    TimerActions due;
    std::vector<std::uint32_t> dropped;
    {
      std::lock_guard lock(peer->mu);
      if (peer->removed) continue;
      due = peer->timers.Expire(now);
      if (due.giveUp) peer->staged.clear();
      if (due.zeroKeys) dropped = peer->ClearKeys();
    }
    removeIndices(dropped);
    if (due.giveUp)
      log_.Debugf("peer %s: no handshake after %d attempts, giving up",
                  logx::Short(base::HexEncode(peer->publicKey)), kMaxHandshakeAttempts);
    if (due.retransmitInitiation) sendInitiation(peer, true);
    if (due.newHandshake) sendInitiation(peer, false);
    if (due.sendKeepalive || due.persistentKeepalive) sendKeepalive(peer);
  }
}

base::Status Device::openBindLocked() {
  std::uint16_t port;
  std::uint32_t mark;
  {
    std::shared_lock config(configMu_);
    port = listenPort_;
    mark = fwmark_;
  }
  if (auto marked = bind_->SetMark(mark); !marked) return marked;
  return listenLocked(port);
}

base::Status Device::listenLocked(std::uint16_t port) {
  auto bound = bind_->Open(port);
  if (!bound) return std::unexpected(bound.error());
  boundPort_ = *bound;
  receiver_ = std::jthread([this] { receiveLoop(); });
  return {};
}

void Device::closeBindLocked() {
  if (auto closed = bind_->Close(); !closed)
    log_.Errorf("closing the bind: %s", closed.error().text());
  if (receiver_.joinable()) receiver_.join();
  boundPort_ = 0;
}

void Device::downLocked() {
  closeBindLocked();
  up_ = false;
  for (const auto& peer : peers()) forgetSessions(peer);
}

void Device::forgetSessions(const PeerPtr& peer) {
  std::vector<std::uint32_t> dropped;
  {
    std::lock_guard lock(peer->mu);
    dropped = peer->Forget();
  }
  removeIndices(dropped);
}

void Device::removeIndices(const std::vector<std::uint32_t>& indices) {
  for (auto index : indices) indices_.Remove(index);
}

void Device::timerLoop() {
  while (timersEnd_.sleep(timerTick_)) RunTimers();
}

std::optional<StaticIdentity> Device::identity() const {
  std::shared_lock config(configMu_);
  return identity_;
}

Device::PeerPtr Device::peerByKey(const Key& publicKey) const {
  std::shared_lock config(configMu_);
  auto it = peers_.find(publicKey);
  return it == peers_.end() ? nullptr : it->second;
}

Device::PeerPtr Device::peerForAddress(const IpAddress& address) const {
  std::shared_lock config(configMu_);
  return allowedIps_.Lookup(address);
}

std::vector<Device::PeerPtr> Device::peers() const {
  std::shared_lock config(configMu_);
  std::vector<PeerPtr> out;
  out.reserve(peers_.size());
  for (const auto& [key, peer] : peers_) out.push_back(peer);
  return out;
}

}  // namespace orvane::wireguard
