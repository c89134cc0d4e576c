#include "core/utils/clock.h"

#include <QDateTime>
#include <QTimer>

namespace {

class QtClockTimer final : public ClockTimer {
 public:
  QtClockTimer(std::chrono::milliseconds delay, bool repeat, std::function<void()> fire) {
    // A coarse timer may fire up to 5 % early, which would cut a 15 s silence short.
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setSingleShot(!repeat);
    timer_.setInterval(delay);
    QObject::connect(&timer_, &QTimer::timeout, std::move(fire));
    timer_.start();
  }

 private:
  QTimer timer_;
};

}  // namespace

qint64 SystemClock::nowSeconds() const { return QDateTime::currentSecsSinceEpoch(); }

std::unique_ptr<ClockTimer> SystemClock::startTimer(std::chrono::milliseconds delay, bool repeat,
                                                    std::function<void()> fire) {
  return std::make_unique<QtClockTimer>(delay, repeat, std::move(fire));
}
