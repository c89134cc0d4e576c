#pragma once

#include <QList>
#include <memory>

#include "core/utils/clock.h"

// A clock that moves only when the test says so; due timers fire in time order.
class FakeClock final : public Clock {
 public:
  explicit FakeClock(qint64 startSeconds = 1'700'000'000);

  qint64 nowSeconds() const override;
  std::unique_ptr<ClockTimer> startTimer(std::chrono::milliseconds delay, bool repeat,
                                         std::function<void()> fire) override;

  // Moves time forward, firing each timer that falls due on the way.
  void advance(std::chrono::milliseconds step);

  int pendingTimers() const;

 private:
  struct Entry {
    std::chrono::milliseconds due;
    std::chrono::milliseconds period;  // zero for one-shot timers
    std::function<void()> fire;
    bool cancelled = false;
  };
  class Handle;

  qint64 startSeconds_;
  std::chrono::milliseconds elapsed_{0};
  QList<std::shared_ptr<Entry>> entries_;
};
