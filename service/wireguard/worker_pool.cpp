/*
 * Runs a fixed set of threads that take queued parts in posting order and hand each to its
 * runner's RunPart along with the worker's number. Post appends under mu_ and wakes one thread for
 * a single part or all of them for more. Stop sets stopping_, wakes every thread and joins them,
 * and a worker exits only when it finds the queue empty.
 */
#include "wireguard/worker_pool.h"

#include <algorithm>

namespace orvane::wireguard {

WorkerPool::WorkerPool(std::size_t workers) {
  threads_.reserve(workers);
  for (std::size_t i = 0; i < workers; ++i) threads_.emplace_back([this, i] { work(i); });
}

WorkerPool::~WorkerPool() { Stop(); }

void WorkerPool::Post(std::span<const Part> parts) {
  {
    std::lock_guard lock(mu_);
    queue_.insert(queue_.end(), parts.begin(), parts.end());
  }
  if (parts.size() == 1) {
    posted_.notify_one();
  } else {
    posted_.notify_all();
  }
}

void WorkerPool::Stop() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  posted_.notify_all();
  for (auto& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
}

void WorkerPool::work(std::size_t worker) {
  for (;;) {
    Part part;
    {
      std::unique_lock lock(mu_);
      posted_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      // Stopping still drains the queue: a stage waits for every part it posted.
      if (queue_.empty()) return;
      part = queue_.front();
      queue_.pop_front();
    }
    part.runner->RunPart(part.slot, part.index, worker);
  }
}

std::size_t WorkersFor(int setting) {
  if (setting > 0) return static_cast<std::size_t>(setting);
  // hardware_concurrency may report 0, and max raises that to one worker.
  return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace orvane::wireguard
