#pragma once

#include <QtGlobal>
#include <chrono>
#include <functional>
#include <memory>

// A pending timer; destroying it cancels it.
class ClockTimer {
 public:
  virtual ~ClockTimer() = default;
};

// Wall-clock time and timers, behind one seam so that logic waiting minutes can be
// tested without sleeping.
class Clock {
 public:
  virtual ~Clock() = default;

  virtual qint64 nowSeconds() const = 0;  // seconds since the Unix epoch

  // Calls `fire` after `delay`, and again every `delay` when `repeat` is set, until the
  // returned timer is destroyed.
  virtual std::unique_ptr<ClockTimer> startTimer(std::chrono::milliseconds delay, bool repeat,
                                                 std::function<void()> fire) = 0;
};

// The real clock: system time and Qt timers on the calling thread's event loop. Its timers
// never fire before they are due.
class SystemClock final : public Clock {
 public:
  qint64 nowSeconds() const override;
  std::unique_ptr<ClockTimer> startTimer(std::chrono::milliseconds delay, bool repeat,
                                         std::function<void()> fire) override;
};
