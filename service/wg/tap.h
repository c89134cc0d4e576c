#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "base/error.h"
#include "wireguard/buffers.h"
#include "wireguard/tun.h"

namespace orvane::wg {

// A filter on packets coming out of WireGuard, and the packets it caught.
class capture {
 public:
  static constexpr std::size_t kRoom = 4;

  explicit capture(std::function<bool(std::span<const std::uint8_t>)> match)
      : match_(std::move(match)) {}

  bool matches(std::span<const std::uint8_t> packet) const { return match_(packet); }
  // Keeps a copy; dropped when full.
  void offer(std::span<const std::uint8_t> packet);
  // The next caught packet, waiting until `deadline` or wake().
  std::optional<std::vector<std::uint8_t>> next(std::chrono::steady_clock::time_point deadline);
  void wake();

 private:
  const std::function<bool(std::span<const std::uint8_t>)> match_;
  std::mutex mu_;  // guards got_ and woken_
  std::condition_variable ready_;
  std::deque<std::vector<std::uint8_t>> got_;
  bool woken_ = false;
};

// Sits between the real TUN device and WireGuard. To WireGuard it is a TUN
// device; it can also hand WireGuard injected packets as if the host had
// sent them, and keep packets that match an active capture from reaching
// the host. Its pump thread reads the real device into buffers allocated
// once, and hands each batch over in lock-step (batch, then ack), so the
// buffers are never overwritten while WireGuard copies from them.
class tap final : public wireguard::TunDevice {
 public:
  static constexpr std::size_t kInjectRoom = 8;
  // Room in front of each packet in the pump's buffers.
  static constexpr std::size_t kHeadroom = 16;

  explicit tap(std::shared_ptr<wireguard::TunDevice> real);
  ~tap() override;

  base::Result<std::size_t> Read(std::span<const std::span<std::uint8_t>> bufs,
                                 std::span<std::size_t> sizes, std::size_t offset) override;
  base::Result<std::size_t> Write(std::span<const std::span<std::uint8_t>> bufs,
                                  std::size_t offset) override;
  int Mtu() const override { return real_->Mtu(); }
  std::string Name() const override { return real_->Name(); }
  std::size_t BatchSize() const override { return real_->BatchSize(); }
  base::Status Close() override;

  // Hands WireGuard a packet without waiting; false when 8 already wait.
  bool inject(std::span<const std::uint8_t> packet);
  // Installs (or, with null, removes) the capture atomically.
  void setCapture(std::shared_ptr<capture> c) { capture_.store(std::move(c)); }

 private:
  // A batch read from the real device.
  struct pumped {
    std::size_t n = 0;
    std::optional<base::Error> err;
  };
  void pump();

  const std::shared_ptr<wireguard::TunDevice> real_;
  wireguard::PacketBuffers bufs_;
  std::vector<std::size_t> sizes_;
  std::atomic<std::shared_ptr<capture>> capture_;

  std::mutex mu_;  // guards batches_, acked_, inject_ and closed_
  std::condition_variable changed_;
  std::optional<pumped> batches_;  // the batch WireGuard has not taken yet
  bool acked_ = false;
  std::deque<std::vector<std::uint8_t>> inject_;
  bool closed_ = false;
  std::once_flag once_;
  std::jthread pump_;
};

std::shared_ptr<tap> newTap(std::shared_ptr<wireguard::TunDevice> real);

}  // namespace orvane::wg
