#pragma once

#include <QObject>
#include <QString>

#include "app/router/app_router.h"
#include "core/analytics/analytics_tracker.h"

// Logs every change of the path shown as "Route: <previous> -> <path>" and reports it to
// analytics as a screen view. A change that keeps the path (a screen rebuilt, a query changed)
// is neither logged nor reported. Lives as long as the router it listens to.
class RouteLog : public QObject {
  Q_OBJECT

 public:
  RouteLog(AppRouter& router, AnalyticsTracker& analytics);

 private:
  void onLocationChanged();

  AppRouter& router_;
  AnalyticsTracker& analytics_;
  QString lastPath_;  // empty until the first change
};
