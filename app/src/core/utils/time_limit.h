#pragma once

#include <QCoroSignal>
#include <QCoroTask>
#include <chrono>
#include <exception>
#include <memory>
#include <optional>

#include "core/utils/clock.h"
#include "core/utils/latch.h"

// Raised by withTimeLimit when the operation did not finish in time.
class TimeLimitExceeded : public std::exception {
 public:
  const char* what() const noexcept override { return "time limit exceeded"; }
};

namespace time_limit_detail {

template <typename T>
struct Race {
  Latch finished;
  bool expired = false;
  std::exception_ptr error;
  std::optional<T> value;
};

template <>
struct Race<void> {
  Latch finished;
  bool expired = false;
  std::exception_ptr error;
};

template <typename T>
QCoro::Task<> runInto(QCoro::Task<T> task, std::shared_ptr<Race<T>> race) {
  try {
    if constexpr (std::is_void_v<T>) {
      co_await task;
    } else {
      race->value.emplace(co_await task);
    }
  } catch (...) {
    race->error = std::current_exception();
  }
  race->finished.release();
}

}  // namespace time_limit_detail

// Waits for `task` at most `limit` on `clock`. The task itself keeps running when the
// limit passes; only its result is no longer wanted.
template <typename T>
QCoro::Task<T> withTimeLimit(Clock& clock, std::chrono::milliseconds limit, QCoro::Task<T> task) {
  auto race = std::make_shared<time_limit_detail::Race<T>>();
  time_limit_detail::runInto(std::move(task), race);
  const auto timer = clock.startTimer(limit, false, [race] {
    race->expired = !race->finished.isReleased();
    race->finished.release();
  });
  if (!race->finished.isReleased()) co_await qCoro(&race->finished, &Latch::released);
  if (race->expired) throw TimeLimitExceeded();
  if (race->error) std::rethrow_exception(race->error);
  if constexpr (!std::is_void_v<T>) co_return std::move(*race->value);
}
