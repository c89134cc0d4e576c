#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace orvane::base {

// Work started on threads of its own whose owner must not outlive it: the
// destructor waits for every task. Finished tasks are joined as new ones
// start, so a long-lived owner keeps no dead threads.
class TaskGroup {
 public:
  TaskGroup() = default;
  ~TaskGroup() { wait(); }
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;

  void start(std::function<void()> work) {
    std::lock_guard lock(mu_);
    std::erase_if(tasks_, [](task& t) { return t.done->load(); });
    auto done = std::make_shared<std::atomic<bool>>(false);
    tasks_.push_back({std::jthread([work = std::move(work), done] {
                        work();
                        done->store(true);
                      }),
                      done});
  }

  // Waits for every task started so far.
  void wait() {
    std::list<task> tasks;
    {
      std::lock_guard lock(mu_);
      tasks.swap(tasks_);
    }
    tasks.clear();
  }

 private:
  struct task {
    std::jthread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::mutex mu_;  // guards tasks_; never held while a task is joined
  std::list<task> tasks_;
};

}  // namespace orvane::base
