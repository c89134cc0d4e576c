/*
 * Turns the application's state changes and the process's end into "Lifecycle:" log lines and hook
 * calls. Suspended, hidden and detached all go through wentToBackground, which flushes the log
 * before it calls the background hook. Only the active state calls the foreground hook, and
 * inactive is logged with no hook at all.
 */
#include "app/diagnostics/lifecycle_log.h"

#include "core/logger/app_log.h"

namespace {

// The names the log uses: the desktop's states in the words of the app's other platforms.
QString stateName(Qt::ApplicationState state) {
  switch (state) {
    case Qt::ApplicationSuspended:
      return QStringLiteral("paused");
    case Qt::ApplicationHidden:
      return QStringLiteral("hidden");
    case Qt::ApplicationInactive:
      return QStringLiteral("inactive");
    case Qt::ApplicationActive:
      return QStringLiteral("resumed");
  }
  // Reached only for a value outside the four states handled above.
  return QStringLiteral("unknown");
}

}  // namespace

LifecycleLog::LifecycleLog(DiagnosticLog& log, std::function<void()> onBackground,
                           std::function<void()> onForeground, QObject* parent)
    : QObject(parent),
      log_(log),
      onBackground_(std::move(onBackground)),
      onForeground_(std::move(onForeground)) {}

void LifecycleLog::onStateChanged(Qt::ApplicationState state) {
  appLog(QStringLiteral("Lifecycle: ") + stateName(state));
  if (state == Qt::ApplicationSuspended || state == Qt::ApplicationHidden) wentToBackground();
  // Either hook may be empty, and an empty one is skipped rather than called.
  if (state == Qt::ApplicationActive && onForeground_) onForeground_();
}

void LifecycleLog::onDetached() {
  appLog(QStringLiteral("Lifecycle: detached"));
  wentToBackground();
}

void LifecycleLog::wentToBackground() {
  // The flush comes before the hook, so every line logged up to here is in the file whatever the
  // hook then does.
  log_.flush();
  if (onBackground_) onBackground_();
}
