#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "wireguard/bind.h"
#include "wireguard/buffers.h"
#include "wireguard/index_table.h"
#include "wireguard/keypair.h"
#include "wireguard/peer.h"

namespace orvane::wireguard {

// The slots of the device's two ordered stages (ordered_stage.h): what one
// read from the TUN device or one receive from the bind carries from the
// thread that read it, through the workers, to the release.

// The most datagrams the kernel coalesces into one receive (64 or 128,
// depending on its version).
inline constexpr std::size_t kMaxCoalesced = 128;

// One packet to seal: everything decided under the peer's lock, so a
// worker needs nothing but the keys.
struct SealJob {
  std::shared_ptr<Keypair> keypair;
  std::uint64_t counter = 0;
  std::size_t buffer = 0;  // the packet's buffer in the batch
  std::size_t size = 0;    // the packet's length
  Endpoint to;
  std::size_t sealed = 0;  // the message's length once sealed
};

struct SendBatch {
  SendBatch(std::size_t count, std::size_t bufferSize)
      : buffers(count, bufferSize), sizes(count), peers(count) {
    jobs.reserve(count);
    out.reserve(count);
  }
  PacketBuffers buffers;
  std::vector<std::size_t> sizes;
  std::vector<std::shared_ptr<Peer>> peers;  // where each packet goes; null: nowhere
  std::size_t mtu = 0;                       // the padding limit when the batch was read
  std::vector<SealJob> jobs;
  std::vector<Datagram> out;
};

// One transport message to open, with the session its index names.
struct OpenJob {
  std::span<std::uint8_t> message;
  Endpoint from;
  std::shared_ptr<Peer> peer;
  std::shared_ptr<Keypair> keypair;
  std::uint64_t counter = 0;
  std::optional<std::size_t> size;  // the plaintext's length once it authenticated
};

struct ReceiveBatch {
  // `messages`: room reserved once for every message a full batch can hold.
  ReceiveBatch(std::size_t count, std::size_t bufferSize, std::size_t messages)
      : buffers(count, bufferSize), datagrams(count) {
    for (std::size_t i = 0; i < count; ++i) datagrams[i].data = buffers[i];
    jobs.reserve(messages);
    toTun.reserve(messages);
  }
  PacketBuffers buffers;
  std::vector<Datagram> datagrams;
  std::vector<OpenJob> jobs;
  std::vector<std::span<std::uint8_t>> toTun;
  // The session the last transport message named, while the batch is read;
  // any handshake message clears it.
  std::optional<std::pair<std::uint32_t, IndexTable::Entry>> session;
};

// The jobs [first, second) that part `part` of `parts` takes of `count`.
inline std::pair<std::size_t, std::size_t> PartRange(std::size_t count, std::size_t part,
                                                     std::size_t parts) {
  return {count * part / parts, count * (part + 1) / parts};
}

}  // namespace orvane::wireguard
