/*
 * Forwards each tracking call to a replaceable back end, logging events and user properties at
 * debug level first. Any exception the back end throws becomes a warning log line instead of
 * reaching the caller.
 */
#include "core/analytics/analytics_service.h"

#include <QStringList>
#include <exception>

#include "core/logger/app_log.h"

namespace {

// "{key: value, other: value}", in key order.
QString mapText(const QVariantMap& params) {
  QStringList entries;
  for (auto it = params.cbegin(); it != params.cend(); ++it) {
    // QVariantMap iterates sorted by key, so server_selected with server "de" and is_switch true
    // prints as {is_switch: true, server: de}.
    entries.append(it.key() + QStringLiteral(": ") + it.value().toString());
  }
  return QLatin1Char('{') + entries.join(QStringLiteral(", ")) + QLatin1Char('}');
}

}  // namespace

// Starting on the no-op back end means events tracked before useBackend is called are dropped, not
// queued.
AnalyticsService::AnalyticsService() : backend_(std::make_unique<NoopAnalyticsBackend>()) {}

void AnalyticsService::useBackend(std::unique_ptr<AnalyticsBackend> backend) {
  backend_ = std::move(backend);
}

template <typename Call>
void AnalyticsService::guarded(Call call) {
  try {
    call(*backend_);
  } catch (const std::exception& error) {
    appLog(QStringLiteral("Analytics: backend failed"), LogLevel::warning,
           QString::fromUtf8(error.what()));
  } catch (...) {
    appLog(QStringLiteral("Analytics: backend failed"), LogLevel::warning,
           QStringLiteral("an exception of unknown type"));
  }
}

void AnalyticsService::track(const AnalyticsEvent& event) {
  appLog(QStringLiteral("Analytics: %1 %2")
             .arg(event.name, event.params.isEmpty() ? QString() : mapText(event.params)),
         LogLevel::debug);
  guarded([&](AnalyticsBackend& backend) { backend.send(event.name, event.params); });
}

// Screens go to the back end without a log line of their own.
void AnalyticsService::screen(const QString& name) {
  guarded([&](AnalyticsBackend& backend) { backend.screen(name); });
}

void AnalyticsService::setUserProperty(const QString& name, const QString& value) {
  appLog(QStringLiteral("Analytics: user property %1=%2").arg(name, value), LogLevel::debug);
  guarded([&](AnalyticsBackend& backend) { backend.setUserProperty(name, value); });
}

void AnalyticsService::flush() {
  guarded([](AnalyticsBackend& backend) { backend.flush(); });
}
