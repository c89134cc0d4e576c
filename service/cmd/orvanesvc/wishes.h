#pragma once

#include <cstdint>
#include <list>
#include <mutex>
#include <optional>
#include <vector>

#include "base/context.h"

namespace orvane::svc {

// The per-connection state the engine does not own: whether the kill switch
// is wanted, whether the last stop was asked for by a caller, and how to
// cancel the connects in flight. Each value follows the last real change:
// a connect touches the wishes only once the engine has taken it, so one
// that is refused (a session already runs) changes nothing, and never
// undoes what a disconnect did meanwhile.
//
// mu_ is a leaf lock: nothing is called while it is held.
class callerWishes {
 public:
  // A connect from the moment it is asked until it ends.
  class connectCall {
   public:
    const base::Context& context() const { return ctx_; }

   private:
    friend class callerWishes;
    explicit connectCall(base::Context ctx) : ctx_(std::move(ctx)) {}
    base::Context ctx_;
    std::uint64_t stopsBefore_ = 0;
  };
  using connectHandle = std::list<connectCall>::iterator;

  // Registers a connect that a later stop cancels; none once the service
  // is stopping.
  std::optional<connectHandle> connectAsked();
  // The engine took the connect: its kill-switch wish holds from now on,
  // and, unless a stop was asked meanwhile, the stop to come is not yet a
  // caller's.
  void connectStarted(connectHandle call, bool killSwitch);
  // The connect returned, taken or refused; cancels its context. The
  // handle is gone afterwards.
  void connectEnded(connectHandle call);

  // A caller asked for the stop: the connects in flight, for the caller to
  // cancel.
  std::vector<base::Context> stopAsked();
  // The service is stopping: no connect is registered from now on.
  void stopping();

  void setKillSwitch(bool on);
  bool killSwitchOn() const;
  bool stoppedByPerson() const;

 private:
  mutable std::mutex mu_;  // guards every field below
  std::list<connectCall> connecting_;
  std::uint64_t stops_ = 0;  // stops asked so far
  bool killSwitch_ = false;
  bool byPerson_ = false;
  bool stopping_ = false;
};

}  // namespace orvane::svc
