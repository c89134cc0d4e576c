#include "base/encoding.h"
#include "wireguard/buffers.h"
#include "wireguard/device.h"
#include "wireguard/transport.h"

namespace orvane::wireguard {
namespace {

// The most datagrams the kernel coalesces into one receive (64 or 128,
// depending on its version).
constexpr std::size_t kMaxCoalesced = 128;

// A peer that sends initiations faster than this is flooding us.
constexpr auto kInitiationFloodInterval = std::chrono::milliseconds(20);

std::string shortKey(const Key& key) { return logx::Short(base::HexEncode(key)); }

}  // namespace

void Device::receiveLoop() {
  const std::size_t batch = bind_->BatchSize();
  PacketBuffers buffers(batch, kMaxMessageSize);
  std::vector<Datagram> datagrams(batch);
  for (std::size_t i = 0; i < batch; ++i) datagrams[i].data = buffers[i];
  std::vector<std::span<std::uint8_t>> toTun;
  // Room for every datagram of a batch of coalesced receives, reserved once.
  toTun.reserve(batch * kMaxCoalesced);
  Aead aead;
  for (;;) {
    auto received = bind_->Receive(datagrams);
    if (!received) {
      if (received.error().as<BindClosed>()) return;
      log_.Debugf("receiving: %s", received.error().text());
      continue;
    }
    toTun.clear();
    for (std::size_t i = 0; i < *received; ++i) handleDatagram(aead, datagrams[i], toTun);
    if (toTun.empty()) continue;
    if (auto written = tun_->Write(toTun, 0); !written) {
      log_.Debugf("writing to the TUN device: %s", written.error().text());
    }
  }
}

void Device::handleDatagram(Aead& aead, Datagram& d, std::vector<std::span<std::uint8_t>>& toTun) {
  auto all = d.data.first(d.size);
  if (d.segment == 0) {
    handleMessage(aead, all, d.endpoint, toTun);
    return;
  }
  for (std::size_t at = 0; at < all.size(); at += d.segment) {
    handleMessage(aead, all.subspan(at, std::min(d.segment, all.size() - at)), d.endpoint, toTun);
  }
}

void Device::handleMessage(Aead& aead, std::span<std::uint8_t> message, const Endpoint& from,
                           std::vector<std::span<std::uint8_t>>& toTun) {
  auto type = Classify(message);
  if (!type) return;
  switch (*type) {
    case MessageType::kTransport:
      handleTransport(aead, message, from, toTun);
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

void Device::handleTransport(Aead& aead, std::span<std::uint8_t> message, const Endpoint& from,
                             std::vector<std::span<std::uint8_t>>& toTun) {
  auto header = ReadTransportHeader(message);
  auto entry = indices_.Lookup(header.receiver);
  if (!entry || !entry->keypair) return;
  const auto& keypair = entry->keypair;
  const auto& peer = entry->peer;
  auto now = clock_->Now();
  auto age = now - keypair->created;
  if (!UsableForReceiving(age)) return;
  auto size = OpenInPlace(aead, keypair->keys.receive, header.counter, message);
  // The window moves only for messages that authenticated.
  if (!size || !keypair->replay.Accept(header.counter, kRejectAfterMessages)) return;
  peer->rxBytes += message.size();

  std::vector<std::uint32_t> dropped;
  bool confirmed = false;
  bool rekey = false;
  {
    std::lock_guard lock(peer->mu);
    if (peer->removed) return;
    confirmed = peer->ConfirmNext(keypair.get(), dropped);
    // Only the session we send on, and only if we started it, asks for a
    // new one as it ages: the previous one is already being replaced.
    rekey = keypair == peer->current && RekeyOnReceive(keypair->keys.initiator, age);
    if (confirmed) {
      peer->timers.HandshakeComplete();
      peer->lastHandshake = clock_->WallNow();
    }
    updateEndpointLocked(*peer, from);
    peer->timers.AnyAuthenticatedReceived(now);
    if (*size > 0) peer->timers.DataReceived(now);
  }
  removeIndices(dropped);
  if (confirmed) sendStaged(peer);
  if (rekey) sendInitiation(peer, false);
  if (*size == 0) return;  // a keepalive

  auto plaintext = message.subspan(kTransportHeaderSize, *size);
  auto inner = InnerPacketSize(plaintext);
  if (!inner) return;
  auto packet = plaintext.first(*inner);
  // Cryptokey routing: a peer may only send from addresses it owns.
  auto source = PacketAddress(packet, true);
  if (!source || peerForAddress(*source) != peer) return;
  toTun.push_back(packet);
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
