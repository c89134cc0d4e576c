/*
 * Turns each router location change into one log line and one analytics screen view. Empty paths
 * and repeats of the last reported path are skipped.
 */
#include "app/diagnostics/route_log.h"

#include "core/logger/app_log.h"

RouteLog::RouteLog(AppRouter& router, AnalyticsTracker& analytics)
    : QObject(&router), router_(router), analytics_(analytics) {
  connect(&router, &AppRouter::locationChanged, this, &RouteLog::onLocationChanged);
}

void RouteLog::onLocationChanged() {
  const QString path = router_.location();
  if (path.isEmpty() || path == lastPath_) return;
  appLog(QStringLiteral("Route: %1 -> %2")
             .arg(lastPath_.isEmpty() ? QStringLiteral("-") : lastPath_, path));
  analytics_.screen(path);
  lastPath_ = path;
}
