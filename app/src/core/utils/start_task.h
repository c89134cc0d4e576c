#pragma once

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <exception>
#include <type_traits>
#include <utility>

// The one way to start work that nobody awaits. `task` runs to its end on its own; it must
// not touch `owner` after its first suspension, which is why its result goes to `then`,
// and `then` runs only while `owner` still lives. An exception that escapes either is
// logged with `what` instead of vanishing.
namespace start_task_detail {

void logEscaped(const QString& what, const QString& error);

template <typename T, typename Then>
QCoro::Task<> run(QPointer<const QObject> owner, QString what, QCoro::Task<T> task, Then then) {
  try {
    if constexpr (std::is_void_v<T>) {
      co_await task;
      if (owner) then();
    } else {
      T value = co_await task;
      if (owner) then(std::move(value));
    }
  } catch (const std::exception& error) {
    logEscaped(what, QString::fromUtf8(error.what()));
  } catch (...) {
    logEscaped(what, QStringLiteral("an exception of unknown type"));
  }
}

}  // namespace start_task_detail

template <typename T, typename Then>
void startTask(const QObject* owner, QString what, QCoro::Task<T> task, Then then) {
  start_task_detail::run(QPointer<const QObject>(owner), std::move(what), std::move(task),
                         std::move(then));
}

inline void startTask(const QObject* owner, QString what, QCoro::Task<> task) {
  startTask(owner, std::move(what), std::move(task), [] {});
}
