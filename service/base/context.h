#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "base/error.h"

namespace orvane::base {

// Cancellation and deadline for work that a stop must be able to interrupt.
// Contexts form a tree: cancelling one ends it and every context derived from
// it; a derived context's deadline is never later than its parent's.
// Copies share one state.
class Context {
 public:
  using Clock = std::chrono::steady_clock;

 private:
  struct Node;

 public:

  // A registration of a cancel callback; destroying it unregisters the
  // callback and, if the callback is running on another thread, waits for it.
  class Registration {
   public:
    Registration() = default;
    Registration(Registration&&) noexcept;
    Registration& operator=(Registration&&) noexcept;
    ~Registration();

   private:
    friend class Context;
    Registration(std::shared_ptr<Context::Node> node, std::uint64_t id);
    void release();
    std::shared_ptr<Context::Node> node_;
    std::uint64_t id_ = 0;
  };

  // The root: never cancelled, no deadline.
  static Context background();

  Context withCancel() const;
  Context withTimeout(Clock::duration limit) const;
  Context withDeadline(Clock::time_point deadline) const;

  // The same context: copies of one another.
  bool operator==(const Context&) const = default;

  // Ends this context and every context derived from it. Idempotent.
  void cancel() const;

  bool done() const;
  // Why the context ended ("context canceled" or "context deadline
  // exceeded"); nullopt while it runs.
  std::optional<Error> err() const;
  std::optional<Clock::time_point> deadline() const;

  // Waits up to `d`; false when the context ended first.
  bool sleep(Clock::duration d) const;
  // Waits until the context has ended.
  void wait() const;

  // Calls `fn` once when the context is cancelled (also through a parent), or
  // at once when it already is. Deadlines do not fire it: code that waits
  // sees them through done(), sleep() and wait().
  [[nodiscard]] Registration onCancel(std::function<void()> fn) const;

 private:
  explicit Context(std::shared_ptr<Node> node) : node_(std::move(node)) {}
  static void cancelNode(const std::shared_ptr<Node>& node);
  std::shared_ptr<Node> node_;
};

}  // namespace orvane::base
