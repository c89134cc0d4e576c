#include "base/encoding.h"
#include "wireguard/device.h"
#include "wireguard/device_batches.h"
#include "wireguard/ordered_stage.h"
#include "wireguard/transport.h"

namespace orvane::wireguard {
namespace {

// A peer that sends initiations faster than this is flooding us.
constexpr auto kInitiationFloodInterval = std::chrono::milliseconds(20);

std::string shortKey(const Key& key) { return logx::Short(base::HexEncode(key)); }

}  // namespace

void Device::receiveLoop() {
  for (;;) {
    const std::size_t slot = receiveStage_->Acquire();
    auto& batch = *receiveBatches_[slot];
    auto received = bind_->Receive(batch.datagrams);
    if (!received) {
      if (received.error().as<BindClosed>()) return;
      log_.Debugf("receiving: %s", received.error().text());
      continue;
    }
    batch.session.reset();
    for (std::size_t i = 0; i < *received; ++i) handleDatagram(batch.datagrams[i], batch);
    batch.session.reset();
    // An unsubmitted slot is simply filled again by the next receive.
    if (batch.jobs.empty()) continue;
    receiveStage_->Submit(slot, std::min(batch.jobs.size(), receiveStage_->Workers()));
  }
}

void Device::handleDatagram(Datagram& d, ReceiveBatch& batch) {
  auto all = d.data.first(d.size);
  if (d.segment == 0) {
    handleMessage(all, d.endpoint, batch);
    return;
  }
  for (std::size_t at = 0; at < all.size(); at += d.segment) {
    handleMessage(all.subspan(at, std::min(d.segment, all.size() - at)), d.endpoint, batch);
  }
}

// Handshake messages are handled here, in the order they came, so a
// transport message after a response in the same batch finds its session.
void Device::handleMessage(std::span<std::uint8_t> message, const Endpoint& from,
                           ReceiveBatch& batch) {
  auto type = Classify(message);
  if (!type) return;
  // A handshake message may change what an index names.
  if (*type != MessageType::kTransport) batch.session.reset();
  switch (*type) {
    case MessageType::kTransport:
      prepareOpen(message, from, batch);
      break;
    case MessageType::kInitiation:
      handleInitiation(message, from);
      break;
    case MessageType::kResponse:
      handleResponse(message, from);
      break;
    case MessageType::kCookieReply:
      handleCookieReply(message);
      break;
  }
}

// Finds the session a transport message names; the workers then open it.
// Consecutive messages of one session look it up once.
void Device::prepareOpen(std::span<std::uint8_t> message, const Endpoint& from,
                         ReceiveBatch& batch) {
  auto header = ReadTransportHeader(message);
  if (!batch.session || batch.session->first != header.receiver) {
    batch.session.reset();
    auto entry = indices_.Lookup(header.receiver);
    if (!entry || !entry->keypair) return;
    batch.session.emplace(header.receiver, std::move(*entry));
  }
  const auto& entry = batch.session->second;
  if (!UsableForReceiving(clock_->Now() - entry.keypair->created)) return;
  auto& job = batch.jobs.emplace_back();
  job.message = message;
  job.from = from;
  job.peer = entry.peer;
  job.keypair = entry.keypair;
  job.counter = header.counter;
}

// A worker's share of a batch: decryption only, each message in place.
void Device::openPart(std::size_t slot, std::size_t part, std::size_t parts, std::size_t worker) {
  auto& batch = *receiveBatches_[slot];
  auto [first, last] = PartRange(batch.jobs.size(), part, parts);
  for (std::size_t j = first; j < last; ++j) {
    auto& job = batch.jobs[j];
    job.size = OpenInPlace(openers_[worker], job.keypair->keys.receive, job.counter, job.message);
  }
}

// Takes an opened batch to the TUN device; batches reach here in the order
// they were received, one at a time, so the replay windows see each peer's
// counters in arrival order.
void Device::releaseOpened(std::size_t slot) {
  auto& batch = *receiveBatches_[slot];
  batch.toTun.clear();
  for (std::size_t first = 0; first < batch.jobs.size();) {
    std::size_t end = first + 1;
    while (end < batch.jobs.size() && batch.jobs[end].peer == batch.jobs[first].peer) ++end;
    acceptTransports(std::span(batch.jobs).subspan(first, end - first));
    first = end;
  }
  routeToTun(batch);
  batch.jobs.clear();
  if (batch.toTun.empty()) return;
  if (auto written = tun_->Write(batch.toTun, 0); !written) {
    log_.Debugf("writing to the TUN device: %s", written.error().text());
  }
}

// Takes in a run of opened messages from one peer under one hold of its
// lock. A message that does not count (it failed to open, was replayed, or
// its peer is gone) loses its size.
void Device::acceptTransports(std::span<OpenJob> run) {
  const auto& peer = run.front().peer;
  // The window moves only for messages that authenticated.
  for (auto& job : run) {
    if (job.size && job.keypair->replay.Accept(job.counter, kRejectAfterMessages)) {
      peer->rxBytes += job.message.size();
    } else {
      job.size.reset();
    }
  }
  auto now = clock_->Now();
  std::vector<std::uint32_t> dropped;
  bool confirmed = false;
  bool rekey = false;
  {
    std::lock_guard lock(peer->mu);
    for (auto& job : run) {
      if (peer->removed) job.size.reset();
      if (!job.size) continue;
      const auto& keypair = job.keypair;
      if (peer->ConfirmNext(keypair.get(), dropped)) {
        confirmed = true;
        peer->timers.HandshakeComplete();
        peer->lastHandshake = clock_->WallNow();
      }
      // Only the session we send on, and only if we started it, asks for a
      // new one as it ages: the previous one is already being replaced.
      rekey |= keypair == peer->current &&
               RekeyOnReceive(keypair->keys.initiator, now - keypair->created);
      updateEndpointLocked(*peer, job.from);
      peer->timers.AnyAuthenticatedReceived(now);
      if (*job.size > 0) peer->timers.DataReceived(now);
    }
  }
  removeIndices(dropped);
  if (confirmed) sendStaged(peer);
  if (rekey) sendInitiation(peer, false);
}

// Cryptokey routing, under one hold of the configuration lock: a peer may
// only send from addresses it owns.
void Device::routeToTun(ReceiveBatch& batch) {
  std::shared_lock config(configMu_);
  for (const auto& job : batch.jobs) {
    if (!job.size || *job.size == 0) continue;  // not taken in, or a keepalive
    auto plaintext = job.message.subspan(kTransportHeaderSize, *job.size);
    auto inner = InnerPacketSize(plaintext);
    if (!inner) continue;
    auto packet = plaintext.first(*inner);
    auto source = PacketAddress(packet, true);
    if (!source || allowedIps_.Lookup(*source) != job.peer) continue;
    batch.toTun.push_back(packet);
  }
}

bool Device::passesLoadCheck(std::span<const std::uint8_t> message, const Endpoint& from) {
  auto now = clock_->Now();
  if (now - loadWindow_ >= std::chrono::seconds(1)) {
    loadWindow_ = now;
    loadCount_ = 0;
  }
  if (++loadCount_ <= handshakeLoadLimit_) return true;
  std::array<std::uint8_t, 18> source;
  auto sourceBytes = std::span(source).first(from.SourceBytes(source));
  // A sender that proved its address still gets only its share of our work.
  if (cookieChecker_.CheckMac2(message, sourceBytes, now)) {
    return rateLimiter_.Allow(from.address, now);
  }
  auto reply = cookieChecker_.MakeReply(message, LoadLe32(message.data() + 4), sourceBytes, now);
  auto bytes = Encode(reply);
  sendTo(bytes, from);
  return false;
}

void Device::handleInitiation(std::span<std::uint8_t> message, const Endpoint& from) {
  if (!cookieChecker_.CheckMac1(message) || !passesLoadCheck(message, from)) return;
  auto local = identity();
  if (!local) return;
  auto received = ConsumeInitiation(*local, *DecodeInitiation(message));
  if (!received) return;
  auto peer = peerByKey(received->remoteStatic);
  if (!peer) return;

  auto now = clock_->Now();
  ResponseBytes response;
  std::vector<std::uint32_t> dropped;
  {
    std::lock_guard lock(peer->mu);
    if (peer->removed) return;
    if (peer->lastInitiationTimestamp &&
        !After(received->timestamp, *peer->lastInitiationTimestamp)) {
      return;  // replayed
    }
    if (peer->lastInitiationReceived &&
        now - *peer->lastInitiationReceived < kInitiationFloodInterval) {
      return;
    }
    peer->lastInitiationTimestamp = received->timestamp;
    peer->lastInitiationReceived = now;
    auto index = indices_.Add(peer);
    auto created = CreateResponse(*received, peer->presharedKey, index);
    received->Wipe();
    if (!created) {
      indices_.Remove(index);
      return;
    }
    auto keypair = std::make_shared<Keypair>(created->keys, now);
    indices_.SetKeypair(index, keypair);
    dropped = peer->InstallSession(std::move(keypair));
    updateEndpointLocked(*peer, from);
    response = Encode(created->message);
    peer->cookies.Stamp(response, now);
    peer->rxBytes += message.size();
    peer->txBytes += response.size();
    peer->timers.AnyAuthenticatedReceived(now);
    peer->timers.AnyAuthenticatedSent(now);
    peer->timers.SessionDerived(now);
  }
  removeIndices(dropped);
  log_.Debugf("peer %s: answering handshake initiation from %s", shortKey(peer->publicKey),
              from.ToString());
  sendTo(response, from);
}

void Device::handleResponse(std::span<std::uint8_t> message, const Endpoint& from) {
  if (!cookieChecker_.CheckMac1(message) || !passesLoadCheck(message, from)) return;
  auto decoded = DecodeResponse(message);
  auto entry = indices_.Lookup(decoded->receiver);
  if (!entry || entry->keypair) return;
  auto local = identity();
  if (!local) return;
  const auto& peer = entry->peer;
  auto now = clock_->Now();
  std::vector<std::uint32_t> dropped;
  {
    std::lock_guard lock(peer->mu);
    if (!peer->initiation || peer->initiation->localIndex != decoded->receiver) return;
    auto keys = ConsumeResponse(*local, peer->presharedKey, *peer->initiation, *decoded);
    if (!keys) return;
    peer->initiation->Wipe();
    peer->initiation.reset();
    auto keypair = std::make_shared<Keypair>(*keys, now);
    indices_.SetKeypair(decoded->receiver, keypair);
    dropped = peer->InstallSession(std::move(keypair));
    updateEndpointLocked(*peer, from);
    peer->timers.AnyAuthenticatedReceived(now);
    peer->timers.HandshakeComplete();
    peer->timers.SessionDerived(now);
    peer->lastHandshake = clock_->WallNow();
    peer->rxBytes += message.size();
  }
  removeIndices(dropped);
  log_.Debugf("peer %s: handshake complete", shortKey(peer->publicKey));
  // Confirms the session to the responder, with whatever waited for it.
  sendKeepalive(peer);
}

void Device::handleCookieReply(std::span<const std::uint8_t> message) {
  auto reply = DecodeCookieReply(message);
  auto entry = indices_.Lookup(reply->receiver);
  if (!entry) return;
  std::lock_guard lock(entry->peer->mu);
  entry->peer->cookies.Consume(*reply, clock_->Now());
}

void Device::updateEndpointLocked(Peer& peer, const Endpoint& from) {
  if (roamingDisabled_ && peer.endpoint) return;
  peer.endpoint = from;
}

}  // namespace orvane::wireguard
