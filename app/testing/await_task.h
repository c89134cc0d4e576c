#pragma once

#include <QCoroTask>
#include <QTest>
#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>

// Runs the event loop until `task` finishes, then returns its value or rethrows its error.
// On a timeout the task goes on running; what it finishes into outlives the helper.
namespace await_detail {

template <typename T>
struct Outcome {
  bool done = false;
  std::exception_ptr error;
  std::optional<T> value;
};

template <>
struct Outcome<void> {
  bool done = false;
  std::exception_ptr error;
};

template <typename T>
QCoro::Task<> capture(QCoro::Task<T> task, std::shared_ptr<Outcome<T>> outcome) {
  try {
    if constexpr (std::is_void_v<T>) {
      co_await task;
    } else {
      outcome->value.emplace(co_await task);
    }
  } catch (...) {
    outcome->error = std::current_exception();
  }
  outcome->done = true;
}

}  // namespace await_detail

template <typename T>
T awaitTask(QCoro::Task<T> task, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto outcome = std::make_shared<await_detail::Outcome<T>>();
  await_detail::capture(std::move(task), outcome);
  if (!QTest::qWaitFor([&] { return outcome->done; }, static_cast<int>(limit.count()))) {
    throw std::runtime_error("the task did not finish in time");
  }
  if (outcome->error) std::rethrow_exception(outcome->error);
  if constexpr (!std::is_void_v<T>) return std::move(*outcome->value);
}
