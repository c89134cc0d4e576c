#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>

#include "logx/logx.h"

namespace orvane::svc {

// Log lines about calls and connections the control socket turns away.
// Any local user can cause them, so they are rationed: a few per minute are
// written, the rest only counted, and the count is written before the next
// line let through. Text a caller chose goes in cut to kCallerTextBytes.
//
// mu_ is a leaf lock, never held while writing to the log.
class refusalLog {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr int kLinesPerWindow = 10;
  static constexpr Clock::duration kWindow = std::chrono::minutes(1);
  static constexpr std::size_t kCallerTextBytes = 160;

  explicit refusalLog(logx::Logger log) : log_(std::move(log)) {}

  // Writes the warning unless the window's lines are used up.
  void warn(const std::string& message, Clock::time_point now = Clock::now());

  // A caller's text as such lines quote it: cut short, escaped, in quotes.
  static std::string quoted(std::string_view callerText);

 private:
  const logx::Logger log_;

  std::mutex mu_;  // guards the fields below
  Clock::time_point windowStart_{};
  int written_ = 0;     // lines written in the current window
  int suppressed_ = 0;  // lines left out since the last one written
};

}  // namespace orvane::svc
