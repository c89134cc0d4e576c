#pragma once

#include <QCoroSignal>
#include <QCoroTask>
#include <QObject>
#include <QString>
#include <memory>
#include <optional>
#include <utility>

#include "core/utils/latch.h"
#include "core/utils/start_task.h"

// At most one run of an operation at a time: callers that arrive while one is in flight wait
// for it and share its result instead of starting another.
template <typename T>
class SingleFlight {
 public:
  SingleFlight(const QObject* owner, QString what) : owner_(owner), what_(std::move(what)) {}

  template <typename Start>
  QCoro::Task<T> join(Start start) {
    std::shared_ptr<Flight> flight = current_;
    if (!flight) {
      flight = std::make_shared<Flight>();
      current_ = flight;
      startTask(owner_, what_, start(), [this, flight](T value) {
        flight->result = std::move(value);
        if (current_ == flight) current_.reset();
        flight->landed.release();
      });
    }
    if (!flight->landed.isReleased()) co_await qCoro(&flight->landed, &Latch::released);
    // A copy: QCoro hands a co_returned lvalue on by moving it, and every caller reads this one.
    co_return T(*flight->result);
  }

 private:
  struct Flight {
    Latch landed;
    std::optional<T> result;
  };

  const QObject* owner_;
  QString what_;
  std::shared_ptr<Flight> current_;
};
