#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "wireguard/worker_pool.h"

namespace orvane::wireguard {

// Keeps the order of batches while a pool works on them: one thread fills
// slots in turn and submits each split into parts; the pool's workers run
// the parts in any order, on any core; one release thread hands each batch
// on (to the socket, or to the TUN device) strictly in the order the
// batches were submitted. A peer's packets therefore leave in the order
// they came, and whatever the release does (the replay window, a peer's
// timers) runs on one thread, one batch after another.
//
// Ownership: a slot belongs to the submitting thread from Acquire to
// Submit, then to the workers until its last part ends, then to the
// release thread until its release returns; only then can Acquire hand it
// out again. The slots' contents (buffers, jobs) live with the caller,
// indexed by slot; the stage only passes the slot's number around.
//
// Lock: mu_ guards the counters and done_; it is taken a few times per
// batch (never per packet), never while a part or a release runs, and
// nothing else is locked under it. Parts count down on an atomic.
//
// Without a pool the stage has one slot, and Submit runs the parts and the
// release on the submitting thread: the single-threaded path, unchanged.
class OrderedStage final : public PartRunner {
 public:
  // Runs one part of a batch: part `part` of `parts`, on worker `worker`.
  using Work = std::function<void(std::size_t slot, std::size_t part, std::size_t parts,
                                  std::size_t worker)>;
  using Release = std::function<void(std::size_t slot)>;

  // `pool` may be null; it must outlive the stage's Close.
  OrderedStage(WorkerPool* pool, std::size_t depth, Work work, Release release);
  ~OrderedStage() override;
  OrderedStage(const OrderedStage&) = delete;
  OrderedStage& operator=(const OrderedStage&) = delete;

  std::size_t Depth() const { return depth_; }
  // How many parts a batch can usefully be split into.
  std::size_t Workers() const { return pool_ ? pool_->Size() : 1; }

  // The next slot in order, once it is free (waits while every slot is in
  // flight). Submitting thread only.
  std::size_t Acquire();
  // Hands the filled slot on, split into `parts`; a slot with no parts is
  // released as it is.
  void Submit(std::size_t slot, std::size_t parts);
  // Waits until every batch submitted so far has been released.
  void Drain();
  // Waits until every submitted batch has been released, then ends the
  // release thread. Call once the submitting thread has stopped submitting.
  // Idempotent.
  void Close();

  void RunPart(std::size_t slot, std::size_t part, std::size_t worker) override;

 private:
  void releaseLoop();
  void markDone(std::size_t slot);

  WorkerPool* const pool_;
  const std::size_t depth_;
  const Work work_;
  const Release release_;
  // Parts of each slot's batch still running.
  std::unique_ptr<std::atomic<std::size_t>[]> remaining_;
  std::unique_ptr<std::size_t[]> parts_;   // written by the submitter before posting
  std::vector<WorkerPool::Part> posting_;  // submitting thread only

  std::mutex mu_;  // guards submitted_, released_, done_, closing_
  std::condition_variable changed_;
  std::uint64_t submitted_ = 0;
  std::uint64_t released_ = 0;
  std::vector<bool> done_;
  bool closing_ = false;
  std::jthread releaser_;
};

}  // namespace orvane::wireguard
