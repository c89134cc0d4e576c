/*
 * Tracks caller wishes under one mutex: each connect gets a cancellable context kept in a list
 * until it ends. A stop counter tells whether a stop arrived between a connect being asked and
 * being taken. So connectAsked, then optionally connectStarted, then connectEnded, must run in
 * that order for each handle.
 */
#include "cmd/orvanesvc/wishes.h"

namespace orvane::svc {

std::optional<callerWishes::connectHandle> callerWishes::connectAsked() {
  std::lock_guard lock(mu_);
  if (stopping_) return std::nullopt;
  // Each connect gets its own cancellable context, which stopAsked hands out and connectEnded
  // cancels.
  connectCall call(base::Context::background().withCancel());
  // connectStarted compares against this count. If a stop arrived in between, it leaves the stop
  // marked as a caller's.
  call.stopsBefore_ = stops_;
  // List iterators stay valid while other entries are inserted or erased, so the handle works
  // until connectEnded erases it.
  return connecting_.insert(connecting_.end(), std::move(call));
}

void callerWishes::connectStarted(connectHandle call, bool killSwitch) {
  std::lock_guard lock(mu_);
  killSwitch_ = killSwitch;
  // Example: asked with stops_ at 2; if stopAsked runs before this, stops_ is 3 and byPerson_
  // stays true.
  if (stops_ == call->stopsBefore_) byPerson_ = false;
}

void callerWishes::connectEnded(connectHandle call) {
  // Copied before the erase destroys the call, and cancelled after the lock is released, keeping
  // mu_ a leaf lock.
  auto ctx = call->context();
  {
    std::lock_guard lock(mu_);
    connecting_.erase(call);
  }
  ctx.cancel();
}

std::vector<base::Context> callerWishes::stopAsked() {
  std::lock_guard lock(mu_);
  byPerson_ = true;
  // Counting stops lets connects asked before this one see that it happened.
  ++stops_;
  std::vector<base::Context> running;
  for (const auto& call : connecting_) running.push_back(call.context());
  return running;
}

void callerWishes::stopping() {
  std::lock_guard lock(mu_);
  stopping_ = true;
}

void callerWishes::setKillSwitch(bool on) {
  std::lock_guard lock(mu_);
  killSwitch_ = on;
}

bool callerWishes::killSwitchOn() const {
  std::lock_guard lock(mu_);
  return killSwitch_;
}

bool callerWishes::stoppedByPerson() const {
  std::lock_guard lock(mu_);
  return byPerson_;
}

}  // namespace orvane::svc
