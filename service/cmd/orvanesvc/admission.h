#pragma once

#include <functional>

#include "cmd/orvanesvc/caller.h"

namespace orvane::svc {

// Who gets one of the control socket's connections. Reading commands and
// subscriptions are open to every local user and a subscription stays open
// as long as its client wants, so no one user may hold more than a share,
// and the last slots are kept for callers who may change things: no user
// without that right can lock root, the app or the person out.
struct connectionLimits {
  // Connections served at once, in all.
  static constexpr int kTotal = 64;
  // Connections one uid may hold; root is bound by the total only.
  static constexpr int kPerUser = 16;
  // The last slots of the total, only for callers who may change things.
  static constexpr int kKeptForChangers = 16;
};

// Whether one more connection from `caller` is served while `open`
// connections are, `openByCaller` of them from its uid. `mayChange` is asked
// only when the caller would take one of the kept slots: it may look the
// group up.
bool admit(const Caller& caller, int open, int openByCaller,
           const std::function<bool()>& mayChange);

}  // namespace orvane::svc
