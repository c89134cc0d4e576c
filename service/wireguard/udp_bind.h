#pragma once

#include <sys/socket.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <shared_mutex>

#include "base/fd.h"
#include "wireguard/bind.h"

namespace orvane::wireguard {

// The default bind: one UDP socket for IPv4 and IPv6 (a dual-stack IPv6
// socket, or IPv4 alone where the host has no IPv6), batched with
// recvmmsg/sendmmsg.
class UdpBind final : public Bind {
 public:
  static constexpr std::size_t kBatch = 64;

  UdpBind();
  ~UdpBind() override;

  base::Result<std::uint16_t> Open(std::uint16_t port) override;
  base::Status Close() override;
  base::Result<std::size_t> Receive(std::span<Datagram> batch) override;
  base::Status Send(std::span<const Datagram> batch) override;
  base::Status SetMark(std::uint32_t mark) override;
  std::size_t BatchSize() const override { return kBatch; }

  // The socket's descriptor while open, else -1: for a caller that keeps
  // the socket out of a tunnel by its own means.
  int Descriptor() const;

  static constexpr std::size_t kControlSize = 64;
  using Control = std::array<std::uint8_t, kControlSize>;

 private:
  // Segmentation offload: at most this many datagrams, and bytes, a send.
  static constexpr std::size_t kMaxSegments = 64;
  static constexpr std::size_t kMaxSegmentedSize = 65000;

  // Sends each datagram of a message alone, without control messages;
  // the last errno, or 0.
  int sendEach(const msghdr& message) const;

  mutable std::shared_mutex mu_;  // guards socket_ and v6_: I/O shares it, Open and Close own it
  base::Fd socket_;
  bool v6_ = false;
  std::atomic<bool> open_{false};
  std::atomic<std::uint32_t> mark_{0};
  std::atomic<bool> gso_{true};  // off once the kernel refuses segmentation
  const base::Fd wake_;          // an eventfd that Close signals to end a waiting Receive
};

}  // namespace orvane::wireguard
