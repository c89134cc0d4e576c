/*
 * Runs a Device's lifecycle. The constructor ties an optional worker pool to a sealing and an
 * opening ordered stage, allocates their batches and per-worker Aead contexts, then starts the TUN
 * reader and timer threads. Up, Down, BindUpdate and Close take stateMu_ to open or close the
 * bind, which starts or joins the receiving thread. Close tears down in a fixed order: TUN reader,
 * stages, pool, timer thread, then every peer. Peer lookups copy shared pointers under a shared
 * configMu_, so callers take each Peer::mu with no configuration lock held.
 */
#include "wireguard/device.h"

#include "base/encoding.h"
#include "wireguard/device_batches.h"
#include "wireguard/ordered_stage.h"
#include "wireguard/transport.h"
#include "wireguard/worker_pool.h"

namespace orvane::wireguard {
namespace {

// Batches a direction keeps in flight with a pool: one being read, one
// with the workers, one being released.
constexpr std::size_t kPipelineDepth = 3;

}  // namespace

Device::Device(std::shared_ptr<TunDevice> tun, std::shared_ptr<Bind> bind, logx::Logger log,
               DeviceOptions options)
    : tun_(std::move(tun)),
      bind_(std::move(bind)),
      log_(std::move(log)),
      clock_(options.clock ? std::move(options.clock) : std::make_shared<SystemClock>()),
      handshakeLoadLimit_(options.handshakeLoadLimit),
      timerTick_(options.timerTick) {
  const std::size_t workers = WorkersFor(options.workers);
  // With one worker pool_ stays null, and the stages get a null pool.
  if (workers > 1) pool_ = std::make_unique<WorkerPool>(workers);
  // Each stage calls the part callback with a worker index, which picks that worker's Aead, and
  // calls the release callback per slot.
  sendStage_ = std::make_unique<OrderedStage>(
      pool_.get(), kPipelineDepth,
      [this](std::size_t slot, std::size_t part, std::size_t parts, std::size_t worker) {
        sealPart(slot, part, parts, worker);
      },
      [this](std::size_t slot) { releaseSealed(slot); });
  receiveStage_ = std::make_unique<OrderedStage>(
      pool_.get(), kPipelineDepth,
      [this](std::size_t slot, std::size_t part, std::size_t parts, std::size_t worker) {
        openPart(slot, part, parts, worker);
      },
      [this](std::size_t slot) { releaseOpened(slot); });
  // Sized from the stages, since Workers() tells how many distinct worker indices the part
  // callbacks can see.
  sealers_ = std::vector<Aead>(sendStage_->Workers());
  openers_ = std::vector<Aead>(receiveStage_->Workers());
  // Room for the largest IP packet, padded, with its header and tag.
  for (std::size_t i = 0; i < sendStage_->Depth(); ++i) {
    // One batch is allocated up front for each pipeline slot, so no packet path allocates.
    sendBatches_.push_back(std::make_unique<SendBatch>(tun_->BatchSize(), SealedSize(65535, 0)));
  }
  for (std::size_t i = 0; i < receiveStage_->Depth(); ++i) {
    receiveBatches_.push_back(std::make_unique<ReceiveBatch>(bind_->BatchSize(), kMaxMessageSize,
                                                             bind_->BatchSize() * kMaxCoalesced));
  }
  // Threads start last, after every member they use has been built.
  tunReader_ = std::jthread([this] { readTunLoop(); });
  timerThread_ = std::jthread([this] { timerLoop(); });
}

// Close is idempotent, so an explicit Close before destruction is harmless.
Device::~Device() { Close(); }

base::Status Device::Up() {
  {
    std::lock_guard state(stateMu_);
    if (closed_) return base::fail("wireguard: device is closed");
    // A second Up while already up succeeds without reopening.
    if (up_) return {};
    auto opened = openBindLocked();
    if (!opened) return opened;
    up_ = true;
  }
  // Keepalives go out after stateMu_ is released. Each peer's setting is read under its lock and
  // sent without it, since no lock is held while sending.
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
    // closed_ is set first, so a concurrent Up fails instead of reopening the bind.
    closed_ = true;
    if (up_) {
      closeBindLocked();
      up_ = false;
    }
  }
  // The TUN device is closed before its reader thread is joined.
  if (auto closed = tun_->Close(); !closed)
    log_.Errorf("closing the TUN device: %s", closed.error().text());
  if (tunReader_.joinable()) tunReader_.join();
  // Nothing submits any more: what is in flight is released, then the
  // workers end, and only then can the batches go.
  sendStage_->Close();
  receiveStage_->Close();
  if (pool_) pool_->Stop();
  // Cancelling makes timersEnd_.sleep return false, which ends timerLoop.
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
  // A failed reopen leaves the device down, with the bind closed and up_ false.
  if (!opened) up_ = false;
  return opened;
}

void Device::SendKeepalivesToPeersWithCurrentKeypair() {
  auto now = clock_->Now();
  for (const auto& peer : peers()) {
    bool current = false;
    {
      std::lock_guard lock(peer->mu);
      // Only peers whose current keypair is still usable for sending, by age and send counter, get
      // a keepalive.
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
  // false: this is a fresh handshake, not a retransmission.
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
      // Peers removed since the peers() snapshot are skipped.
      if (peer->removed) continue;
      due = peer->timers.Expire(now);
      // On giving up, packets staged for the handshake are dropped.
      if (due.giveUp) peer->staged.clear();
      if (due.zeroKeys) dropped = peer->ClearKeys();
    }
    // Index removal, logging and sends wait until peer->mu is released. This keeps the lock order
    // and sends with no lock held.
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
    // The port and mark are read under a shared configMu_ while stateMu_ is held, following the
    // documented lock order.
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
  // boundPort_ keeps the port the bind actually got, which differs from a requested 0.
  boundPort_ = *bound;
  receiver_ = std::jthread([this] { receiveLoop(); });
  return {};
}

void Device::closeBindLocked() {
  if (auto closed = bind_->Close(); !closed)
    log_.Errorf("closing the bind: %s", closed.error().text());
  // The bind is closed first, then the receiving thread is joined, and only then are its pending
  // batches drained.
  if (receiver_.joinable()) receiver_.join();
  // What was received before is handled before whatever comes next.
  receiveStage_->Drain();
  boundPort_ = 0;
}

void Device::downLocked() {
  closeBindLocked();
  up_ = false;
  // Sessions are forgotten only after the bind and receiving thread are gone.
  for (const auto& peer : peers()) forgetSessions(peer);
}

void Device::forgetSessions(const PeerPtr& peer) {
  std::vector<std::uint32_t> dropped;
  {
    std::lock_guard lock(peer->mu);
    // Forget hands back the session indices, which leave the IndexTable after peer->mu is
    // released.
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

// Returns null when no peer has that public key.
Device::PeerPtr Device::peerByKey(const Key& publicKey) const {
  std::shared_lock config(configMu_);
  auto it = peers_.find(publicKey);
  return it == peers_.end() ? nullptr : it->second;
}

std::vector<Device::PeerPtr> Device::peers() const {
  std::shared_lock config(configMu_);
  std::vector<PeerPtr> out;
  out.reserve(peers_.size());
  // Copies the shared pointers, so peers stay alive while callers use them without configMu_.
  for (const auto& [key, peer] : peers_) out.push_back(peer);
  return out;
}

}  // namespace orvane::wireguard
