/*
 * Forwards reads, writes and queries to the wrapped device. A read that fails for any reason other
 * than closure or too many segments closes the device, and the first close from any path runs the
 * callback.
 */
#include "cmd/orvanesvc/tun_device.h"

namespace orvane::svc {

base::Result<std::size_t> tunDevice::Read(std::span<const std::span<std::uint8_t>> bufs,
                                          std::span<std::size_t> sizes, std::size_t offset) {
  auto read = device_->Read(bufs, sizes, offset);
  if (!read && !read.error().as<wireguard::TunClosed>() &&
      !read.error().as<wireguard::TunTooManySegments>()) {
    (void)Close();
  }
  return read;
}

base::Status tunDevice::Close() {
  auto closed = device_->Close();
  // The device is closed on every call, but the exchange lets the callback run at most once, even
  // when the engine and a failed read close it concurrently.
  if (!closed_.exchange(true) && onFirstClose_) onFirstClose_();
  return closed;
}

}  // namespace orvane::svc
