/*
 * Implements a manual clock for tests. Timers are shared Entry records kept in entries_, and each
 * is also held by the Handle returned to the caller. advance walks virtual time from one earliest
 * due entry to the next, firing each before it looks again. Dropping a Handle only flags its
 * entry; advance sweeps flagged entries out on its next pass.
 */
#include "testing/fake_clock.h"

#include <algorithm>

class FakeClock::Handle final : public ClockTimer {
 public:
  explicit Handle(std::shared_ptr<Entry> entry) : entry_(std::move(entry)) {}
  ~Handle() override { entry_->cancelled = true; }

 private:
  std::shared_ptr<Entry> entry_;
};

FakeClock::FakeClock(qint64 startSeconds) : startSeconds_(startSeconds) {}

qint64 FakeClock::nowSeconds() const {
  return startSeconds_ + std::chrono::duration_cast<std::chrono::seconds>(elapsed_).count();
}

std::unique_ptr<ClockTimer> FakeClock::startTimer(std::chrono::milliseconds delay, bool repeat,
                                                  std::function<void()> fire) {
  // Due times are offsets from the clock's start, so a 500 ms timer started after 1 s has elapsed
  // is due at 1500 ms.
  auto entry = std::make_shared<Entry>(
      Entry{elapsed_ + delay, repeat ? delay : std::chrono::milliseconds{0}, std::move(fire)});
  entries_.append(entry);
  return std::make_unique<Handle>(entry);
}

void FakeClock::advance(std::chrono::milliseconds step) {
  const auto target = elapsed_ + step;
  for (;;) {
    entries_.removeIf([](const auto& entry) { return entry->cancelled; });
    auto next = std::min_element(entries_.begin(), entries_.end(),
                                 [](const auto& a, const auto& b) { return a->due < b->due; });
    // Rescanning after each fire lets callbacks start or cancel timers within the same advance; a
    // repeating 1 s timer over a 3 s step fires at 1, 2 and 3 s.
    if (next == entries_.end() || (*next)->due > target) break;
    const std::shared_ptr<Entry> entry = *next;
    elapsed_ = entry->due;
    if (entry->period.count() > 0) {
      entry->due += entry->period;
    } else {
      entry->cancelled = true;
    }
    entry->fire();
  }
  elapsed_ = target;
}

int FakeClock::pendingTimers() const {
  return static_cast<int>(std::count_if(entries_.begin(), entries_.end(),
                                        [](const auto& entry) { return !entry->cancelled; }));
}
