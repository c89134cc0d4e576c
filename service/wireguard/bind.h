#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/error.h"
#include "wireguard/ip.h"

namespace orvane::wireguard {

// Error kind of a bind that is closed (or being re-opened).
struct BindClosed {};
base::Error BindClosedError();

// One datagram of a batch: for receiving, `data` is the buffer and `size`
// and `endpoint` are filled in; for sending, `data` holds the whole datagram.
// A received entry may hold several datagrams from the same sender that the
// kernel coalesced: then each is `segment` bytes long (the last may be
// shorter); `segment` is 0 for a single datagram.
struct Datagram {
  std::span<std::uint8_t> data;
  std::size_t size = 0;
  Endpoint endpoint;
  std::size_t segment = 0;
};

// The UDP sockets of a device. Open and Close may be called again and again
// (a re-open picks new source ports and routes after a network change).
class Bind {
 public:
  virtual ~Bind() = default;

  // Opens on `port` (0 picks one) and returns the port in use.
  virtual base::Result<std::uint16_t> Open(std::uint16_t port) = 0;
  // Ends pending receives. Idempotent.
  virtual base::Status Close() = 0;
  // Blocks for at least one datagram. Fails with kind BindClosed when closed.
  virtual base::Result<std::size_t> Receive(std::span<Datagram> batch) = 0;
  // Sends every datagram of the batch; a failure of one does not stop the rest.
  virtual base::Status Send(std::span<const Datagram> batch) = 0;
  // Applies the firewall mark to the open sockets and to later ones; 0 clears it.
  virtual base::Status SetMark(std::uint32_t mark) = 0;
  virtual std::size_t BatchSize() const = 0;
};

}  // namespace orvane::wireguard
