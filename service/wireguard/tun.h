#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "base/error.h"

namespace orvane::wireguard {

// Error kinds of TUN devices.
struct TunClosed {};           // the device was closed; reads and writes end
struct TunTooManySegments {};  // a batch did not fit the buffers; the rest was dropped

// Where the device meets the host's IP stack: packets the host sends out
// are read here and encrypted; decrypted packets are written here. Packets
// sit at `offset` in each buffer, leaving room in front for headers.
class TunDevice {
 public:
  virtual ~TunDevice() = default;

  // Blocks for at least one packet; fills up to bufs.size() buffers and
  // their sizes. Fails with kind TunClosed once the device is closed.
  virtual base::Result<std::size_t> Read(std::span<const std::span<std::uint8_t>> bufs,
                                         std::span<std::size_t> sizes, std::size_t offset) = 0;
  // Writes each buffer's packet (from `offset` to its end).
  virtual base::Result<std::size_t> Write(std::span<const std::span<std::uint8_t>> bufs,
                                          std::size_t offset) = 0;
  virtual int Mtu() const = 0;
  virtual std::string Name() const = 0;
  // The most packets one Read returns.
  virtual std::size_t BatchSize() const = 0;
  // Ends pending and future reads. Idempotent.
  virtual base::Status Close() = 0;
};

base::Error TunClosedError();

}  // namespace orvane::wireguard
