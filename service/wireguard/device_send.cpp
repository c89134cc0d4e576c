#include "base/encoding.h"
#include "wireguard/buffers.h"
#include "wireguard/device.h"
#include "wireguard/transport.h"

namespace orvane::wireguard {
namespace {

// The MTU padding must stay within; 0 (no limit) when the device knows none.
std::size_t paddingLimit(const TunDevice& tun) {
  int mtu = tun.Mtu();
  return mtu > 0 ? static_cast<std::size_t>(mtu) : 0;
}

}  // namespace

void Device::readTunLoop() {
  const std::size_t batch = tun_->BatchSize();
  // Room for the largest IP packet, padded, with its header and tag.
  PacketBuffers buffers(batch, SealedSize(65535, 0));
  std::vector<std::size_t> sizes(batch);
  std::vector<Datagram> out(batch);
  Aead aead;
  for (;;) {
    auto read = tun_->Read(buffers.spans(), sizes, kTransportHeaderSize);
    if (!read) {
      if (read.error().as<TunClosed>()) return;
      if (read.error().as<TunTooManySegments>()) continue;
      log_.Errorf("reading the TUN device: %s", read.error().text());
      return;
    }
    const std::size_t mtu = paddingLimit(*tun_);
    std::size_t count = 0;
    for (std::size_t i = 0; i < *read; ++i) {
      auto packet = buffers[i].subspan(kTransportHeaderSize, sizes[i]);
      auto destination = PacketAddress(packet, false);
      if (!destination) continue;
      auto peer = peerForAddress(*destination);
      if (!peer) continue;
      if (auto sealed = sealPacket(aead, peer, buffers[i], sizes[i], mtu)) out[count++] = *sealed;
    }
    if (count == 0) continue;
    if (auto sent = bind_->Send(std::span(out).first(count)); !sent) {
      log_.Debugf("sending: %s", sent.error().text());
    }
  }
}

// Seals one packet for `peer` in its own buffer, or stages it (and starts a
// handshake) when there is no session to send it on.
std::optional<Datagram> Device::sealPacket(Aead& aead, const PeerPtr& peer,
                                           std::span<std::uint8_t> buffer, std::size_t size,
                                           std::size_t mtu) {
  // A packet that fills its buffer (the packet tap may hand over one that
  // large) leaves no room for the tag; it could never be sent anyway.
  if (SealedSize(size, mtu) > buffer.size()) {
    log_.Errorf("dropping a %d-byte packet from the TUN device: too large to seal", size);
    return std::nullopt;
  }
  auto now = clock_->Now();
  std::shared_ptr<Keypair> keypair;
  Endpoint to;
  std::uint64_t counter = 0;
  {
    std::lock_guard lock(peer->mu);
    keypair = peer->current;
    if (keypair) counter = keypair->sendCounter.fetch_add(1);
    if (!keypair || !peer->endpoint || !UsableForSending(now - keypair->created, counter)) {
      peer->Stage(buffer.subspan(kTransportHeaderSize, size));
      keypair.reset();
    } else {
      to = *peer->endpoint;
      peer->timers.AnyAuthenticatedSent(now);
      if (size > 0) peer->timers.DataSent(now);
    }
  }
  if (!keypair) {
    sendInitiation(peer, false);
    return std::nullopt;
  }
  auto length =
      SealInPlace(aead, keypair->keys.send, keypair->keys.remoteIndex, counter, buffer, size, mtu);
  if (!length) return std::nullopt;
  peer->txBytes += *length;
  if (RekeyOnSend(keypair->keys.initiator, now - keypair->created, counter)) {
    sendInitiation(peer, false);
  }
  return Datagram{buffer.first(*length), *length, to};
}

void Device::sendInitiation(const PeerPtr& peer, bool retry) {
  auto local = identity();
  if (!local) return;
  auto now = clock_->Now();
  InitiationBytes message;
  Endpoint to;
  {
    std::lock_guard lock(peer->mu);
    if (peer->removed) return;
    if (!peer->endpoint) {
      if (retry) peer->timers.RetryNotSent();
      return;
    }
    // One initiation per rekey timeout, unless the retry timer asks again.
    if (!retry && peer->lastInitiationSent && now - *peer->lastInitiationSent < kRekeyTimeout) {
      return;
    }
    if (peer->initiation) {
      indices_.Remove(peer->initiation->localIndex);
      peer->initiation->Wipe();
    }
    peer->initiation.emplace();
    auto index = indices_.Add(peer);
    auto created = CreateInitiation(*local, peer->publicKey, index, Timestamp(clock_->WallNow()),
                                    *peer->initiation);
    if (!created) {
      indices_.Remove(index);
      peer->initiation.reset();
      log_.Errorf("peer %s: %s", logx::Short(base::HexEncode(peer->publicKey)),
                  created.error().text());
      return;
    }
    message = Encode(*created);
    peer->cookies.Stamp(message, now);
    peer->lastInitiationSent = now;
    peer->txBytes += message.size();
    peer->timers.HandshakeInitiated(now);
    peer->timers.AnyAuthenticatedSent(now);
    to = *peer->endpoint;
  }
  log_.Debugf("peer %s: sending handshake initiation to %s",
              logx::Short(base::HexEncode(peer->publicKey)), to.ToString());
  sendTo(message, to);
}

void Device::sendKeepalive(const PeerPtr& peer) {
  {
    std::lock_guard lock(peer->mu);
    if (peer->staged.empty()) peer->Stage({});
  }
  sendStaged(peer);
}

// Sends what waited for a session; without one, asks for a handshake.
void Device::sendStaged(const PeerPtr& peer) {
  auto now = clock_->Now();
  std::deque<std::vector<std::uint8_t>> packets;
  std::shared_ptr<Keypair> keypair;
  Endpoint to;
  {
    std::lock_guard lock(peer->mu);
    if (peer->staged.empty()) return;
    keypair = peer->current;
    if (keypair && peer->endpoint &&
        UsableForSending(now - keypair->created, keypair->sendCounter.load())) {
      packets.swap(peer->staged);
      to = *peer->endpoint;
      peer->timers.AnyAuthenticatedSent(now);
      for (const auto& p : packets) {
        if (!p.empty()) peer->timers.DataSent(now);
      }
    } else {
      keypair.reset();
    }
  }
  if (!keypair) {
    sendInitiation(peer, false);
    return;
  }
  Aead aead;
  const std::size_t mtu = paddingLimit(*tun_);
  std::vector<std::vector<std::uint8_t>> sealed;
  std::vector<Datagram> datagrams;
  sealed.reserve(packets.size());
  bool rekey = false;
  for (const auto& p : packets) {
    auto& buffer = sealed.emplace_back(SealedSize(p.size(), mtu));
    std::copy(p.begin(), p.end(), buffer.begin() + kTransportHeaderSize);
    auto counter = keypair->sendCounter.fetch_add(1);
    if (!UsableForSending(now - keypair->created, counter)) break;
    auto length = SealInPlace(aead, keypair->keys.send, keypair->keys.remoteIndex, counter, buffer,
                              p.size(), mtu);
    if (!length) continue;  // cannot happen: the buffer was made to fit
    peer->txBytes += *length;
    datagrams.push_back(Datagram{buffer, *length, to});
    rekey = rekey || RekeyOnSend(keypair->keys.initiator, now - keypair->created, counter);
  }
  if (auto sent = bind_->Send(datagrams); !sent) log_.Debugf("sending: %s", sent.error().text());
  if (rekey) sendInitiation(peer, false);
}

void Device::sendTo(std::span<std::uint8_t> message, const Endpoint& to) {
  Datagram d{message, message.size(), to};
  if (auto sent = bind_->Send(std::span(&d, 1)); !sent) {
    log_.Debugf("sending to %s: %s", to.ToString(), sent.error().text());
  }
}

}  // namespace orvane::wireguard
