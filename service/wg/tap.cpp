/*
 * Implements the capture queue and the tap between WireGuard and the real TUN device. A pump
 * thread reads batches from the real device into the tap's own buffers and parks each batch under
 * mu_. The next batch is read only after WireGuard's Read has copied the current one out and acked
 * it. Read also serves packets queued by inject. Write passes WireGuard's outgoing packets to the
 * real device, except those the installed capture matches, which go into the capture's queue.
 * Close wakes every waiter and closes the real device once.
 */
#include "wg/tap.h"

#include <algorithm>
#include <cstring>

namespace orvane::wg {

void capture::offer(std::span<const std::uint8_t> packet) {
  {
    std::lock_guard lock(mu_);
    // Drops the packet when kRoom (4) are already queued, so the queue never grows past four.
    if (got_.size() >= kRoom) return;
    got_.emplace_back(packet.begin(), packet.end());
  }
  ready_.notify_all();
}

std::optional<std::vector<std::uint8_t>> capture::next(
    std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mu_);
  // Returns on a packet, on the deadline or after wake(); woken_ is never reset, so after wake()
  // no call waits.
  ready_.wait_until(lock, deadline, [&] { return woken_ || !got_.empty(); });
  // A queued packet is still handed out after wake(); nullopt means the deadline passed or wake()
  // came with nothing queued.
  if (got_.empty()) return std::nullopt;
  auto packet = std::move(got_.front());
  got_.pop_front();
  return packet;
}

void capture::wake() {
  {
    std::lock_guard lock(mu_);
    woken_ = true;
  }
  ready_.notify_all();
}

std::shared_ptr<tap> newTap(std::shared_ptr<wireguard::TunDevice> real) {
  return std::make_shared<tap>(std::move(real));
}

tap::tap(std::shared_ptr<wireguard::TunDevice> real)
    : real_(std::move(real)),
      bufs_(real_->BatchSize(), kHeadroom + 65535),
      sizes_(real_->BatchSize()) {
  pump_ = std::jthread([this] { pump(); });
}

tap::~tap() {
  (void)Close();
  // Close comes first so the pump sees closed_ and returns instead of waiting for an ack that will
  // not come.
  if (pump_.joinable()) pump_.join();
}

void tap::pump() {
  for (;;) {
    auto read = real_->Read(bufs_.spans(), sizes_, kHeadroom);
    pumped batch;
    if (read) {
      batch.n = *read;
    } else {
      batch.err = read.error();
    }
    // A too-many-segments error keeps the pump reading; any other error is handed to Read with its
    // batch and then ends the pump.
    bool keepGoing = !batch.err || batch.err->as<wireguard::TunTooManySegments>();
    std::unique_lock lock(mu_);
    if (closed_) return;
    batches_ = std::move(batch);
    acked_ = false;
    changed_.notify_all();
    // Lock-step: bufs_ is not read into again until Read has copied this batch and set acked_.
    changed_.wait(lock, [&] { return closed_ || acked_; });
    if (closed_ || !keepGoing) return;
  }
}

base::Result<std::size_t> tap::Read(std::span<const std::span<std::uint8_t>> bufs,
                                    std::span<std::size_t> sizes, std::size_t offset) {
  std::unique_lock lock(mu_);
  changed_.wait(lock, [&] { return closed_ || batches_ || !inject_.empty(); });
  if (closed_) return base::fail(wireguard::TunClosedError());
  if (batches_) {
    pumped batch = std::move(*batches_);
    batches_.reset();
    // Copies at most one packet per buffer WireGuard passed in.
    std::size_t n = std::min(batch.n, bufs.size());
    for (std::size_t i = 0; i < n; ++i) {
      auto room = bufs[i].subspan(offset);
      // A packet longer than the room after offset is cut to fit.
      sizes[i] = std::min(room.size(), sizes_[i]);
      std::memcpy(room.data(), bufs_[i].data() + kHeadroom, sizes[i]);
    }
    acked_ = true;
    changed_.notify_all();
    if (batch.err) return std::unexpected(*batch.err);
    return n;
  }
  // Reached only with inject_ non-empty: injected packets go out one per call, and only when no
  // pumped batch waits.
  auto packet = std::move(inject_.front());
  inject_.pop_front();
  auto room = bufs[0].subspan(offset);
  sizes[0] = std::min(room.size(), packet.size());
  std::memcpy(room.data(), packet.data(), sizes[0]);
  return 1;
}

base::Result<std::size_t> tap::Write(std::span<const std::span<std::uint8_t>> bufs,
                                     std::size_t offset) {
  // Loaded once, so a whole batch is filtered by one capture even if setCapture runs meanwhile.
  auto active = capture_.load();
  if (!active) return real_->Write(bufs, offset);
  std::vector<std::span<std::uint8_t>> kept;
  for (const auto& buf : bufs) {
    auto packet = buf.subspan(offset);
    if (active->matches(packet)) {
      active->offer(packet);
    } else {
      kept.push_back(buf);
    }
  }
  if (!kept.empty()) {
    auto written = real_->Write(kept, offset);
    if (!written) return std::unexpected(written.error());
  }
  // Counts every packet as written, captured ones included; only a failed write of the rest
  // changes the result.
  return bufs.size();
}

base::Status tap::Close() {
  base::Status result;
  // call_once lets later Close calls return a default Status without closing the real device
  // again.
  std::call_once(once_, [&] {
    {
      std::lock_guard lock(mu_);
      closed_ = true;
    }
    changed_.notify_all();
    result = real_->Close();
  });
  return result;
}

bool tap::inject(std::span<const std::uint8_t> packet) {
  {
    std::lock_guard lock(mu_);
    // Refuses once closed or when kInjectRoom (8) packets already wait; never blocks the caller.
    if (closed_ || inject_.size() >= kInjectRoom) return false;
    inject_.emplace_back(packet.begin(), packet.end());
  }
  changed_.notify_all();
  return true;
}

}  // namespace orvane::wg
