#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

namespace orvane::wireguard {

// What a worker runs: one part of a batch that an ordered stage split up.
class PartRunner {
 public:
  virtual ~PartRunner() = default;
  // `worker` is the running thread's number, below the pool's Size(), so
  // the runner can keep one crypto context per worker.
  virtual void RunPart(std::size_t slot, std::size_t part, std::size_t worker) = 0;
};

// The threads that encrypt and decrypt for a device, shared by its two
// directions (see ordered_stage.h for how the order of packets is kept).
//
// Ownership: the pool owns its threads and its queue of parts; the batches
// the parts work on belong to the stages that posted them, which must stay
// alive until Stop returns. Lock: mu_ guards queue_ and stopping_; it is
// taken once per posted batch and once per part taken, never while a part
// runs, and no other lock is taken under it.
class WorkerPool {
 public:
  struct Part {
    PartRunner* runner;
    std::uint32_t slot;
    std::uint32_t index;
  };

  explicit WorkerPool(std::size_t workers);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  std::size_t Size() const { return threads_.size(); }
  // Queues the parts of one batch.
  void Post(std::span<const Part> parts);
  // Runs every part already posted, then joins the threads. Idempotent.
  void Stop();

 private:
  void work(std::size_t worker);

  std::mutex mu_;  // guards queue_ and stopping_
  std::condition_variable posted_;
  std::deque<Part> queue_;
  bool stopping_ = false;
  std::vector<std::jthread> threads_;
};

// The number of workers for a setting: the setting when positive, else one
// per core the machine reports (at least one).
std::size_t WorkersFor(int setting);

}  // namespace orvane::wireguard
