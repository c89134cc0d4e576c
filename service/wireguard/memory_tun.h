#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "wireguard/tun.h"

namespace orvane::wireguard {

// A TUN device in memory: the test (or a knock) plays the host, injecting
// packets for the device to send and taking the packets it delivers. With
// nothing injected it carries no traffic at all.
class MemoryTun final : public TunDevice {
 public:
  static constexpr std::size_t kBatch = 16;
  // Packets the device delivered and nobody took are dropped beyond this.
  static constexpr std::size_t kMaxQueued = 1024;

  explicit MemoryTun(int mtu = 1420, std::string name = "memory");

  // Hands the device a packet as if the host had sent it; false once closed.
  bool Inject(std::span<const std::uint8_t> packet);
  // The next packet the device delivered, waiting up to `timeout`.
  std::optional<std::vector<std::uint8_t>> Take(std::chrono::milliseconds timeout);

  base::Result<std::size_t> Read(std::span<const std::span<std::uint8_t>> bufs,
                                 std::span<std::size_t> sizes, std::size_t offset) override;
  base::Result<std::size_t> Write(std::span<const std::span<std::uint8_t>> bufs,
                                  std::size_t offset) override;
  int Mtu() const override { return mtu_; }
  std::string Name() const override { return name_; }
  std::size_t BatchSize() const override { return kBatch; }
  base::Status Close() override;

 private:
  const int mtu_;
  const std::string name_;
  std::mutex mu_;  // guards toDevice_, fromDevice_ and closed_
  std::condition_variable changed_;
  std::deque<std::vector<std::uint8_t>> toDevice_;
  std::deque<std::vector<std::uint8_t>> fromDevice_;
  bool closed_ = false;
};

}  // namespace orvane::wireguard
