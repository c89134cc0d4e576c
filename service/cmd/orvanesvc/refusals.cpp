/*
 * Counts and resets under mu_, then writes the left-out count and the message after releasing it.
 */
#include "cmd/orvanesvc/refusals.h"

namespace orvane::svc {

void refusalLog::warn(const std::string& message, Clock::time_point now) {
  int leftOut = 0;
  {
    std::lock_guard lock(mu_);
    // A window begins at the first line written after the last one expired, not on a fixed clock.
    if (written_ == 0 || now - windowStart_ >= kWindow) {
      windowStart_ = now;
      written_ = 0;
    }
    if (written_ >= kLinesPerWindow) {
      ++suppressed_;
      return;
    }
    ++written_;
    leftOut = suppressed_;
    suppressed_ = 0;
  }
  if (leftOut > 0) log_.Warnf("W2V-188: %d more refusals were not logged", leftOut);
  log_(logx::kWarn, message);
}

std::string refusalLog::quoted(std::string_view callerText) {
  return logx::Quote(logx::Cut(callerText, kCallerTextBytes));
}

}  // namespace orvane::svc
