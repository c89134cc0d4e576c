#pragma once

#include <functional>

#include "app/router/app_router.h"
#include "core/analytics/analytics_tracker.h"
#include "core/logger/diagnostic_log.h"
#include "shared/domain/app_info_repository.h"

// What diagnostics set-up is handed.
struct DiagnosticsHooks {
  // Told of each uncaught error, after it is logged: the source and the error's type.
  DiagnosticLog::ErrorCallback onError;
  // The app went to the background, or is ending; and it came back.
  std::function<void()> onBackground;
  std::function<void()> onForeground;
};

// The first step of start-up: routes uncaught errors into the log, opens the log file, logs
// every state holder's changes, every route change (reported to analytics as a screen view)
// and the app going to the background and back. Set-up that already ran is not repeated.
void startDiagnostics(AnalyticsTracker& analytics, DiagnosticsHooks hooks, AppRouter& router,
                      DiagnosticLog& log = DiagnosticLog::instance());

// Logs the one line that describes this run: version, system, build and locale.
void logSessionHeader(AppInfoRepository& appInfo);
