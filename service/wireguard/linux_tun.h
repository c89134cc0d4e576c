#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "base/fd.h"
#include "wireguard/tun.h"

namespace orvane::wireguard {

// A kernel TUN interface (no packet information header). The interface
// exists while the device is open: closing it removes the interface.
class LinuxTun final : public TunDevice {
 public:
  static constexpr std::size_t kBatch = 64;

  static base::Result<std::shared_ptr<LinuxTun>> Create(const std::string& name, int mtu);
  ~LinuxTun() override;

  base::Result<std::size_t> Read(std::span<const std::span<std::uint8_t>> bufs,
                                 std::span<std::size_t> sizes, std::size_t offset) override;
  base::Result<std::size_t> Write(std::span<const std::span<std::uint8_t>> bufs,
                                  std::size_t offset) override;
  int Mtu() const override { return mtu_; }
  std::string Name() const override { return name_; }
  std::size_t BatchSize() const override { return kBatch; }
  base::Status Close() override;

 private:
  LinuxTun(base::Fd fd, base::Fd wake, std::string name, int mtu);

  std::shared_mutex fdMu_;  // guards fd_: readers and writers share it, Close takes it alone
  base::Fd fd_;
  const base::Fd wake_;  // an eventfd that Close signals to end a waiting Read
  std::atomic<bool> closed_{false};
  const std::string name_;
  const int mtu_;
};

}  // namespace orvane::wireguard
