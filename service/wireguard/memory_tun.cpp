/*
 * Keeps two queues under one mutex: toDevice_ holds what Inject hands the device for Read, and
 * fromDevice_ holds what Write delivers for Take. A single condition variable serves both sides,
 * so every change notifies all waiters, and Close wakes a Read that is blocked.
 */
#include "wireguard/memory_tun.h"

#include <algorithm>
#include <cstring>

namespace orvane::wireguard {

MemoryTun::MemoryTun(int mtu, std::string name) : mtu_(mtu), name_(std::move(name)) {}

bool MemoryTun::Inject(std::span<const std::uint8_t> packet) {
  {
    std::lock_guard lock(mu_);
    if (closed_) return false;
    toDevice_.emplace_back(packet.begin(), packet.end());
  }
  // The notify comes after the lock is released; the woken waiter still rechecks its predicate
  // under mu_.
  changed_.notify_all();
  return true;
}

std::optional<std::vector<std::uint8_t>> MemoryTun::Take(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  if (!changed_.wait_for(lock, timeout, [&] { return !fromDevice_.empty(); })) return std::nullopt;
  auto packet = std::move(fromDevice_.front());
  fromDevice_.pop_front();
  return packet;
}

base::Result<std::size_t> MemoryTun::Read(std::span<const std::span<std::uint8_t>> bufs,
                                          std::span<std::size_t> sizes, std::size_t offset) {
  std::unique_lock lock(mu_);
  // Close wins over queued packets: once closed_ is set, Read fails even if toDevice_ still holds
  // some.
  changed_.wait(lock, [&] { return closed_ || !toDevice_.empty(); });
  if (closed_) return base::fail(TunClosedError());
  std::size_t n = 0;
  while (n < bufs.size() && !toDevice_.empty()) {
    const auto& packet = toDevice_.front();
    auto room = bufs[n].subspan(offset);
    // A packet longer than the room after offset is cut short, e.g. 1500 bytes into 1000 bytes of
    // room gives size 1000.
    std::size_t size = std::min(room.size(), packet.size());
    std::memcpy(room.data(), packet.data(), size);
    sizes[n++] = size;
    toDevice_.pop_front();
  }
  return n;
}

base::Result<std::size_t> MemoryTun::Write(std::span<const std::span<std::uint8_t>> bufs,
                                           std::size_t offset) {
  {
    std::lock_guard lock(mu_);
    if (closed_) return base::fail(TunClosedError());
    for (const auto& buf : bufs) {
      // Past kMaxQueued the rest of the batch is dropped, yet the return value still counts every
      // buffer as written.
      if (fromDevice_.size() >= kMaxQueued) break;
      fromDevice_.emplace_back(buf.begin() + offset, buf.end());
    }
  }
  changed_.notify_all();
  return bufs.size();
}

base::Status MemoryTun::Close() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
  }
  changed_.notify_all();
  return {};
}

}  // namespace orvane::wireguard
