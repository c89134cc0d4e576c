#include <algorithm>

#include "base/encoding.h"
#include "wireguard/device.h"
#include "wireguard/device_batches.h"
#include "wireguard/ordered_stage.h"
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
  for (;;) {
    const std::size_t slot = sendStage_->Acquire();
    auto& batch = *sendBatches_[slot];
    auto read = tun_->Read(batch.buffers.spans(), batch.sizes, kTransportHeaderSize);
    if (!read) {
      if (read.error().as<TunClosed>()) return;
      if (read.error().as<TunTooManySegments>()) continue;
      log_.Errorf("reading the TUN device: %s", read.error().text());
      return;
    }
    batch.mtu = paddingLimit(*tun_);
    routeToPeers(batch, *read);
    // A run of packets for one peer (all of them, with a single server) is
    // prepared under one hold of its lock.
    for (std::size_t first = 0; first < *read;) {
      std::size_t end = first + 1;
      while (end < *read && batch.peers[end] == batch.peers[first]) ++end;
      if (batch.peers[first]) prepareSeals(batch.peers[first], batch, first, end);
      first = end;
    }
    // A peer removed meanwhile is not kept alive by a waiting slot.
    std::fill_n(batch.peers.begin(), *read, nullptr);
    // An unsubmitted slot is simply filled again by the next read.
    if (batch.jobs.empty()) continue;
    sendStage_->Submit(slot, std::min(batch.jobs.size(), sendStage_->Workers()));
  }
}

// Finds the peer each packet of the batch goes to, under one hold of the
// configuration lock.
void Device::routeToPeers(SendBatch& batch, std::size_t count) {
  std::shared_lock config(configMu_);
  for (std::size_t i = 0; i < count; ++i) {
    auto packet = batch.buffers[i].subspan(kTransportHeaderSize, batch.sizes[i]);
    auto destination = PacketAddress(packet, false);
    batch.peers[i] = destination ? allowedIps_.Lookup(*destination) : nullptr;
  }
}

// Gives the packets in the batch's buffers [first, end), all for `peer`,
// their counters and session, or stages them (and starts a handshake) when
// there is no session to send them on. The counters are taken here, on the
// one thread that reads the TUN device, so the order of counters is the
// order of the packets.
void Device::prepareSeals(const PeerPtr& peer, SendBatch& batch, std::size_t first,
                          std::size_t end) {
  auto now = clock_->Now();
  bool handshake = false;
  std::size_t dropped = 0;
  {
    std::lock_guard lock(peer->mu);
    for (std::size_t index = first; index < end; ++index) {
      const auto buffer = batch.buffers[index];
      const std::size_t size = batch.sizes[index];
      // A packet that fills its buffer (the packet tap may hand over one
      // that large) leaves no room for the tag; it could never be sent.
      const std::size_t sealedSize = SealedSize(size, batch.mtu);
      if (sealedSize > buffer.size()) {
        ++dropped;
        continue;
      }
      SealJob job;
      job.buffer = index;
      job.size = size;
      job.keypair = peer->current;
      if (job.keypair) job.counter = job.keypair->sendCounter.fetch_add(1);
      if (!job.keypair || !peer->endpoint ||
          !UsableForSending(now - job.keypair->created, job.counter)) {
        peer->Stage(buffer.subspan(kTransportHeaderSize, size));
        handshake = true;
        continue;
      }
      job.to = *peer->endpoint;
      peer->timers.AnyAuthenticatedSent(now);
      if (size > 0) peer->timers.DataSent(now);
      peer->txBytes += sealedSize;
      handshake |=
          RekeyOnSend(job.keypair->keys.initiator, now - job.keypair->created, job.counter);
      batch.jobs.push_back(std::move(job));
    }
  }
  if (dropped > 0) {
    log_.Errorf("dropping %d packets from the TUN device: too large to seal", dropped);
  }
  if (handshake) sendInitiation(peer, false);
}

// A worker's share of a batch: sealing only, each packet in its own buffer.
void Device::sealPart(std::size_t slot, std::size_t part, std::size_t parts, std::size_t worker) {
  auto& batch = *sendBatches_[slot];
  auto [first, last] = PartRange(batch.jobs.size(), part, parts);
  for (std::size_t j = first; j < last; ++j) {
    auto& job = batch.jobs[j];
    const auto& keys = job.keypair->keys;
    job.sealed = SealInPlace(sealers_[worker], keys.send, keys.remoteIndex, job.counter,
                             batch.buffers[job.buffer], job.size, batch.mtu)
                     .value_or(0);
  }
}

// Sends a sealed batch; batches reach here in the order they were read.
void Device::releaseSealed(std::size_t slot) {
  auto& batch = *sendBatches_[slot];
  batch.out.clear();
  for (const auto& job : batch.jobs) {
    if (job.sealed == 0) continue;  // cannot happen: prepareSeal checked that it fits
    batch.out.push_back(Datagram{batch.buffers[job.buffer].first(job.sealed), job.sealed, job.to});
  }
  // Lets go of the sessions at once, so a rotated key is not kept alive here.
  batch.jobs.clear();
  if (batch.out.empty()) return;
  if (auto sent = bind_->Send(batch.out); !sent) log_.Debugf("sending: %s", sent.error().text());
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
