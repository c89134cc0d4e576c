#pragma once

#include <atomic>
#include <chrono>

namespace orvane::wireguard {

using Steady = std::chrono::steady_clock;
using Wall = std::chrono::system_clock;

// Where the device reads time: the steady clock drives every protocol timer,
// the wall clock stamps handshakes and the statistics. Tests move a
// ManualClock instead of waiting minutes for a timer.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual Steady::time_point Now() const = 0;
  virtual Wall::time_point WallNow() const = 0;
};

class SystemClock final : public Clock {
 public:
  Steady::time_point Now() const override { return Steady::now(); }
  Wall::time_point WallNow() const override { return Wall::now(); }
};

// A clock that moves only when told; both faces move together.
class ManualClock final : public Clock {
 public:
  Steady::time_point Now() const override { return Steady::time_point(elapsed()); }
  Wall::time_point WallNow() const override {
    return Wall::time_point(std::chrono::duration_cast<Wall::duration>(kWallStart + elapsed()));
  }
  void Advance(Steady::duration d) { offset_ += d.count(); }

 private:
  // A fixed, plausible wall time (2024-01-01) so timestamps look real.
  static constexpr std::chrono::seconds kWallStart{1704067200};
  Steady::duration elapsed() const { return Steady::duration(offset_.load()); }
  std::atomic<Steady::rep> offset_{Steady::duration(std::chrono::hours(1)).count()};
};

}  // namespace orvane::wireguard
