#pragma once

#include <QObject>
#include <functional>

#include "core/logger/diagnostic_log.h"

// Follows the app going to the background and coming back: logs each change as
// "Lifecycle: <state>"; on the way out (paused, hidden, detached) it writes the log out and
// calls `onBackground`, on the way back (resumed) `onForeground`.
class LifecycleLog : public QObject {
  Q_OBJECT

 public:
  LifecycleLog(DiagnosticLog& log, std::function<void()> onBackground,
               std::function<void()> onForeground, QObject* parent = nullptr);

  void onStateChanged(Qt::ApplicationState state);
  // The process is about to end.
  void onDetached();

 private:
  void wentToBackground();

  DiagnosticLog& log_;
  std::function<void()> onBackground_;
  std::function<void()> onForeground_;
};
