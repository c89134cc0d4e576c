#pragma once

#include <atomic>
#include <functional>
#include <memory>

#include "wireguard/tun.h"

namespace orvane::svc {

// The tunnel's TUN device as the engine and WireGuard see it. Whoever closes
// it first (the engine, or WireGuard when the device fails) triggers the undo
// of routes and DNS; later closes only reach the device.
class tunDevice final : public wireguard::TunDevice {
 public:
  tunDevice(std::shared_ptr<wireguard::TunDevice> device, std::function<void()> onFirstClose)
      : device_(std::move(device)), onFirstClose_(std::move(onFirstClose)) {}

  // A device that fails to read is gone (its interface was deleted, say):
  // WireGuard's reader stops there, so the wrapper closes it as WireGuard
  // would, and the tunnel's loss is told.
  base::Result<std::size_t> Read(std::span<const std::span<std::uint8_t>> bufs,
                                 std::span<std::size_t> sizes, std::size_t offset) override;
  base::Result<std::size_t> Write(std::span<const std::span<std::uint8_t>> bufs,
                                  std::size_t offset) override {
    return device_->Write(bufs, offset);
  }
  int Mtu() const override { return device_->Mtu(); }
  std::string Name() const override { return device_->Name(); }
  std::size_t BatchSize() const override { return device_->BatchSize(); }
  base::Status Close() override;

 private:
  const std::shared_ptr<wireguard::TunDevice> device_;
  const std::function<void()> onFirstClose_;
  std::atomic<bool> closed_{false};
};

}  // namespace orvane::svc
