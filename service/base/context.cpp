/*
 * Builds cancellable contexts as a tree of shared Nodes. Each derived context takes the earlier of
 * its own and its parent's deadline and is linked to the parent as a weak child, so cancelling a
 * parent cancels every child that is still alive. A deadline never sets cancelled; done(), err(),
 * sleep() and wait() compare the clock instead. Cancelling wakes waiters through the node's
 * condition variable, then runs onCancel callbacks one at a time outside the lock. A Registration
 * removes its callback, and if that callback is running on another thread it waits for it to
 * return.
 */
#include "base/context.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace orvane::base {

struct Context::Node {
  std::mutex mu;  // guards every field below
  std::condition_variable changed;
  bool cancelled = false;
  std::optional<Clock::time_point> deadline;
  std::vector<std::weak_ptr<Node>> children;
  std::map<std::uint64_t, std::function<void()>> callbacks;
  std::uint64_t nextCallback = 1;
  std::uint64_t firing = 0;          // id of the callback running now, 0 when none
  // Lets release() skip the wait when it is called from inside the running callback, where waiting
  // for itself would never end.
  std::thread::id firingThread;

  // The caller must hold mu. A passed deadline counts as ended even though cancelled stays false.
  bool endedLocked() const {
    return cancelled || (deadline && Clock::now() >= *deadline);
  }
};

Context::Registration::Registration(std::shared_ptr<Context::Node> node, std::uint64_t id)
    : node_(std::move(node)), id_(id) {}

Context::Registration::Registration(Registration&& other) noexcept
    : node_(std::move(other.node_)), id_(other.id_) {
  // Ids start at 1, so 0 marks a moved-from registration. Its node_ is already empty, so release()
  // returns at once.
  other.id_ = 0;
}

Context::Registration& Context::Registration::operator=(Registration&& other) noexcept {
  if (this != &other) {
    release();
    node_ = std::move(other.node_);
    id_ = other.id_;
    other.id_ = 0;
  }
  return *this;
}

Context::Registration::~Registration() { release(); }

void Context::Registration::release() {
  if (!node_) return;
  std::unique_lock lock(node_->mu);
  node_->callbacks.erase(id_);
  // Erasing first keeps cancelNode from starting this callback later. If cancelNode is running it
  // on another thread, this waits until firing moves off this id.
  if (node_->firingThread != std::this_thread::get_id()) {
    node_->changed.wait(lock, [&] { return node_->firing != id_; });
  }
  lock.unlock();
  node_.reset();
  id_ = 0;
}

Context Context::background() { return Context(std::make_shared<Node>()); }

// time_point::max() means no deadline of its own, so the child only inherits the parent's.
Context Context::withCancel() const { return withDeadline(Clock::time_point::max()); }

Context Context::withTimeout(Clock::duration limit) const {
  return withDeadline(Clock::now() + limit);
}

Context Context::withDeadline(Clock::time_point deadline) const {
  auto child = std::make_shared<Node>();
  if (deadline != Clock::time_point::max()) child->deadline = deadline;
  bool parentCancelled;
  {
    std::lock_guard lock(node_->mu);
    // The earlier deadline wins: a parent due in 5 s and withTimeout(10 s) give a child due in 5
    // s.
    if (node_->deadline && (!child->deadline || *node_->deadline < *child->deadline)) {
      child->deadline = node_->deadline;
    }
    parentCancelled = node_->cancelled;
    // A child of a cancelled parent is created cancelled and not linked, since cancelNode returns
    // early on an already cancelled parent and would never reach it.
    if (!parentCancelled) {
      auto& kids = node_->children;
      // Expired children are pruned on each derivation, so the list does not grow with short-lived
      // contexts.
      std::erase_if(kids, [](const std::weak_ptr<Node>& w) { return w.expired(); });
      kids.push_back(child);
    }
  }
  // Set without the child's lock because no other thread can reach the child yet.
  if (parentCancelled) child->cancelled = true;
  return Context(std::move(child));
}

void Context::cancel() const { cancelNode(node_); }

void Context::cancelNode(const std::shared_ptr<Node>& node) {
  std::vector<std::weak_ptr<Node>> children;
  {
    std::lock_guard lock(node->mu);
    // A second or later cancel returns here, so children and callbacks are handled once.
    if (node->cancelled) return;
    node->cancelled = true;
    // Children are taken out under the lock and cancelled after it is released, so a parent's lock
    // is never held while a child's is taken.
    children.swap(node->children);
  }
  node->changed.notify_all();
  for (auto& weak : children) {
    if (auto child = weak.lock()) cancelNode(child);
  }
  // Callbacks run one at a time outside the lock, so a callback may use the
  // context freely; a registration being destroyed waits for its own one.
  std::unique_lock lock(node->mu);
  // std::map orders by id, so callbacks run in registration order.
  while (!node->callbacks.empty()) {
    auto it = node->callbacks.begin();
    auto fn = std::move(it->second);
    node->firing = it->first;
    node->firingThread = std::this_thread::get_id();
    // Erased before unlocking, so a concurrent release() cannot find it and the function runs at
    // most once.
    node->callbacks.erase(it);
    lock.unlock();
    fn();
    lock.lock();
    node->firing = 0;
    node->firingThread = {};
    node->changed.notify_all();
  }
}

bool Context::done() const {
  std::lock_guard lock(node_->mu);
  return node_->endedLocked();
}

std::optional<Error> Context::err() const {
  std::lock_guard lock(node_->mu);
  if (node_->cancelled) return Error("context canceled");
  if (node_->deadline && Clock::now() >= *node_->deadline) {
    return Error("context deadline exceeded");
  }
  return std::nullopt;
}

std::optional<Context::Clock::time_point> Context::deadline() const {
  std::lock_guard lock(node_->mu);
  return node_->deadline;
}

// Returns true only if the whole duration passed with the context still live: sleep(1 s) under a
// deadline 200 ms away wakes at 200 ms and returns false.
bool Context::sleep(Clock::duration d) const {
  auto until = Clock::now() + d;
  std::unique_lock lock(node_->mu);
  auto limit = node_->deadline ? std::min(until, *node_->deadline) : until;
  node_->changed.wait_until(lock, limit, [&] { return node_->cancelled; });
  return !node_->endedLocked() && Clock::now() >= until;
}

// Returns on cancel or when the deadline passes, whichever comes first. With no deadline it blocks
// until cancel.
void Context::wait() const {
  std::unique_lock lock(node_->mu);
  if (node_->deadline) {
    node_->changed.wait_until(lock, *node_->deadline, [&] { return node_->cancelled; });
  } else {
    node_->changed.wait(lock, [&] { return node_->cancelled; });
  }
}

// On an already cancelled context fn runs at once on the caller's thread, and the empty
// Registration returned does nothing when destroyed.
Context::Registration Context::onCancel(std::function<void()> fn) const {
  {
    std::lock_guard lock(node_->mu);
    if (!node_->cancelled) {
      auto id = node_->nextCallback++;
      node_->callbacks.emplace(id, std::move(fn));
      return Registration(node_, id);
    }
  }
  // Called after the lock is released, so fn may use this context without deadlocking.
  fn();
  return Registration();
}

}  // namespace orvane::base
