/*
 * Runs the ordered stage with three counters under mu_: Acquire hands out slots in turn as
 * submitted_ % depth_, Submit posts one pool part per piece, the last part of a slot to finish
 * marks it done, and the release thread releases slots strictly by released_. A later slot that
 * finishes first waits until the earlier ones are released. submitted_ - released_ stays at most
 * depth_, so a slot is never handed out while still in flight. Without a pool, Submit does
 * everything inline.
 */
#include "wireguard/ordered_stage.h"

#include <algorithm>

namespace orvane::wireguard {

OrderedStage::OrderedStage(WorkerPool* pool, std::size_t depth, Work work, Release release)
    : pool_(pool),
      depth_(pool ? std::max<std::size_t>(depth, 1) : 1),
      work_(std::move(work)),
      release_(std::move(release)),
      remaining_(new std::atomic<std::size_t>[depth_]),
      parts_(new std::size_t[depth_]),
      done_(depth_, false) {
  if (pool_) {
    posting_.reserve(pool_->Size());
    releaser_ = std::jthread([this] { releaseLoop(); });
  }
}

OrderedStage::~OrderedStage() { Close(); }

std::size_t OrderedStage::Acquire() {
  if (!pool_) return 0;
  std::unique_lock lock(mu_);
  // With depth 3, submitted 5 and released 2 this waits for one release, then returns 5 % 3 = 2.
  changed_.wait(lock, [this] { return submitted_ - released_ < depth_; });
  return submitted_ % depth_;
}

void OrderedStage::Submit(std::size_t slot, std::size_t parts) {
  if (!pool_) {
    for (std::size_t i = 0; i < parts; ++i) work_(slot, i, parts, 0);
    release_(slot);
    return;
  }
  parts_[slot] = parts;
  remaining_[slot].store(parts, std::memory_order_relaxed);
  {
    std::lock_guard lock(mu_);
    ++submitted_;
    // No part will ever call markDone for an empty batch, so it is marked done here and the
    // release thread releases it in turn.
    if (parts == 0) done_[slot] = true;
  }
  if (parts == 0) {
    changed_.notify_all();
    return;
  }
  posting_.clear();
  for (std::size_t i = 0; i < parts; ++i) {
    posting_.push_back({this, static_cast<std::uint32_t>(slot), static_cast<std::uint32_t>(i)});
  }
  // The pool's lock orders these writes before any worker reads the slot.
  pool_->Post(posting_);
}

void OrderedStage::RunPart(std::size_t slot, std::size_t part, std::size_t worker) {
  work_(slot, part, parts_[slot], worker);
  // The last part to end (acq_rel: it sees every other part's writes)
  // hands the slot to the release thread, whose lock publishes them.
  if (remaining_[slot].fetch_sub(1, std::memory_order_acq_rel) == 1) markDone(slot);
}

void OrderedStage::markDone(std::size_t slot) {
  {
    std::lock_guard lock(mu_);
    done_[slot] = true;
  }
  changed_.notify_all();
}

void OrderedStage::releaseLoop() {
  for (;;) {
    std::size_t slot;
    {
      std::unique_lock lock(mu_);
      changed_.wait(lock, [this] {
        // Only the oldest unreleased slot counts: if slot 1 is done but slot 0 is not, the loop
        // keeps waiting.
        return (released_ < submitted_ && done_[released_ % depth_]) ||
               (closing_ && released_ == submitted_);
      });
      // Reached with nothing pending only when closing, so every submitted batch has been released
      // before the thread ends.
      if (released_ == submitted_) return;
      slot = released_ % depth_;
    }
    // The release runs outside the lock, so workers and the submitter are not held up while it
    // runs.
    release_(slot);
    {
      std::lock_guard lock(mu_);
      // done_ is cleared before released_ moves on, so Acquire cannot hand out this slot while it
      // still reads as done.
      done_[slot] = false;
      ++released_;
    }
    changed_.notify_all();
  }
}

void OrderedStage::Drain() {
  if (!pool_) return;
  std::unique_lock lock(mu_);
  changed_.wait(lock, [this] { return released_ == submitted_; });
}

void OrderedStage::Close() {
  if (!pool_) return;
  {
    std::lock_guard lock(mu_);
    closing_ = true;
  }
  changed_.notify_all();
  // A second Close finds the thread already joined and returns.
  if (releaser_.joinable()) releaser_.join();
}

}  // namespace orvane::wireguard
