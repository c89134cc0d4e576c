/*
 * Decides admission in order: the total limit binds everyone, root then bypasses the per-user
 * share, and mayChange is asked only for the kept slots.
 */
#include "cmd/orvanesvc/admission.h"

namespace orvane::svc {

bool admit(const Caller& caller, int open, int openByCaller,
           const std::function<bool()>& mayChange) {
  if (open >= connectionLimits::kTotal) return false;
  if (caller.uid == 0) return true;
  if (openByCaller >= connectionLimits::kPerUser) return false;
  // With 64 in all and 16 kept, the first 48 slots are shared.
  if (open < connectionLimits::kTotal - connectionLimits::kKeptForChangers) return true;
  return mayChange();
}

}  // namespace orvane::svc
