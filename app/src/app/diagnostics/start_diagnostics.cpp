/*
 * Sets up a run's diagnostics in a fixed order: error handlers and the log file first, then the
 * process-wide state observer, the route log and the lifecycle log. Each of the last three is made
 * only when it is absent. logSessionHeader is independent and writes one summary line.
 */
#include "app/diagnostics/start_diagnostics.h"

#include <QGuiApplication>
#include <QLocale>
#include <QSysInfo>

#include "app/diagnostics/lifecycle_log.h"
#include "app/diagnostics/route_log.h"
#include "core/diagnostics/app_bloc_observer.h"
#include "core/logger/app_log.h"

namespace {

void followLifecycle(DiagnosticLog& log, DiagnosticsHooks& hooks) {
  auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
  // Without a GUI application there is no application state to follow. A LifecycleLog already
  // parented to the app means an earlier call made it, and the background and foreground hooks
  // handed to this later call go unused.
  if (!app || app->findChild<LifecycleLog*>(QString(), Qt::FindDirectChildrenOnly)) return;
  auto* lifecycle =
      new LifecycleLog(log, std::move(hooks.onBackground), std::move(hooks.onForeground), app);
  QObject::connect(app, &QGuiApplication::applicationStateChanged, lifecycle,
                   &LifecycleLog::onStateChanged);
  QObject::connect(app, &QCoreApplication::aboutToQuit, lifecycle, &LifecycleLog::onDetached);
}

}  // namespace

void startDiagnostics(AnalyticsTracker& analytics, DiagnosticsHooks hooks, AppRouter& router,
                      DiagnosticLog& log) {
  log.installErrorHandlers(std::move(hooks.onError));
  log.start();

  // Static, so it lives as long as the process; the comparison keeps a repeat call from setting it
  // again.
  static AppBlocObserver observer;
  if (StateHolder::observer() != &observer) StateHolder::setObserver(&observer);

  // RouteLog parents itself to the router, so finding one as a direct child shows an earlier call
  // made it.
  if (!router.findChild<RouteLog*>(QString(), Qt::FindDirectChildrenOnly))
    new RouteLog(router, analytics);

  followLifecycle(log, hooks);

  appLog(
      QStringLiteral("Diagnostics: session %1, file=%2, release, flavor=prod")
          .arg(log.sessionId(), log.isFileOpen() ? QStringLiteral("on") : QStringLiteral("off")));
}

void logSessionHeader(AppInfoRepository& appInfo) {
  const QStringList items{
      QStringLiteral("app=") + appInfo.version(),
      QStringLiteral("os=linux ") + QSysInfo::kernelVersion(),
      QStringLiteral("flavor=prod"),
      QStringLiteral("mode=release"),
      QStringLiteral("locale=") + QLocale::system().name(),
      QStringLiteral("backend=none"),
  };
  appLog(QStringLiteral("Session: ") + items.join(QStringLiteral(", ")));
}
