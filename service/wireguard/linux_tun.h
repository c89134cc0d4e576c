#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>

#include "base/fd.h"
#include "wireguard/offload_coalesce.h"
#include "wireguard/offload_segment.h"
#include "wireguard/tun.h"

namespace orvane::wireguard {

// A kernel TUN interface (no packet information header). The interface
// exists while the device is open: closing it removes the interface.
//
// With offloads the kernel hands over TCP (and UDP) super-packets of up to
// 64 KiB in one read, which Read cuts into ordinary packets, and Write
// merges the TCP segments of a flow into super-packets for it, so a bulk
// transfer costs one system call per super-packet instead of per packet.
// Readers and writers see plain IP packets either way.
class LinuxTun final : public TunDevice {
 public:
  static constexpr std::size_t kBatch = 64;

  enum class Offloads { kOn, kOff };

  // With Offloads::kOn, a kernel that refuses them gets plain packets.
  static base::Result<std::shared_ptr<LinuxTun>> Create(const std::string& name, int mtu,
                                                        Offloads offloads = Offloads::kOn);
  ~LinuxTun() override;

  base::Result<std::size_t> Read(std::span<const std::span<std::uint8_t>> bufs,
                                 std::span<std::size_t> sizes, std::size_t offset) override;
  base::Result<std::size_t> Write(std::span<const std::span<std::uint8_t>> bufs,
                                  std::size_t offset) override;
  int Mtu() const override { return mtu_; }
  std::string Name() const override { return name_; }
  std::size_t BatchSize() const override { return kBatch; }
  base::Status Close() override;

  // Whether the kernel took the offloads: packets carry a virtio header.
  bool Offloading() const { return offloading_; }

 private:
  LinuxTun(base::Fd fd, base::Fd wake, std::string name, int mtu, bool offloading);

  // Cuts what is left of the super-packet read last into bufs[n...];
  // returns the new n.
  std::size_t takePending(std::span<const std::span<std::uint8_t>> bufs,
                          std::span<std::size_t> sizes, std::size_t offset, std::size_t n);
  // Writes one packet with a virtio header that asks nothing of the kernel.
  ssize_t writeWithPlainHeader(std::span<const std::uint8_t> packet);

  // Lock order: fdMu_ (shared) → readMu_ or writeMu_.
  std::shared_mutex fdMu_;  // guards fd_: readers and writers share it, Close takes it alone
  base::Fd fd_;
  const bool offloading_;
  std::mutex readMu_;  // guards readBuffer_, pending_ and pendingNext_
  std::unique_ptr<std::uint8_t[]> readBuffer_;
  std::optional<SuperPacket> pending_;  // views readBuffer_
  std::size_t pendingNext_ = 0;         // its next segment
  std::mutex writeMu_;                  // guards coalescer_ and writeBuffer_
  Coalescer coalescer_;
  std::unique_ptr<std::uint8_t[]> writeBuffer_;
  const base::Fd wake_;  // an eventfd that Close signals to end a waiting Read
  std::atomic<bool> closed_{false};
  const std::string name_;
  const int mtu_;
};

}  // namespace orvane::wireguard
