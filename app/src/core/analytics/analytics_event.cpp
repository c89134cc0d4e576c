#include "core/analytics/analytics_event.h"

AnalyticsEvent AnalyticsEvent::appOpen() { return {QStringLiteral("app_open"), {}}; }

AnalyticsEvent AnalyticsEvent::serverSelected(const QString& server, bool isSwitch) {
  return {QStringLiteral("server_selected"),
          {{QStringLiteral("server"), server}, {QStringLiteral("is_switch"), isSwitch}}};
}

AnalyticsEvent AnalyticsEvent::vpnConnectStart(const QString& server, const QString& protocol) {
  return {QStringLiteral("vpn_connect_start"),
          {{QStringLiteral("server"), server}, {QStringLiteral("protocol"), protocol}}};
}

AnalyticsEvent AnalyticsEvent::vpnConnected(const QString& server, const QString& protocol,
                                            qint64 seconds) {
  return {QStringLiteral("vpn_connected"),
          {{QStringLiteral("server"), server},
           {QStringLiteral("protocol"), protocol},
           {QStringLiteral("seconds"), seconds}}};
}

AnalyticsEvent AnalyticsEvent::vpnConnectFailed(const Failure& failure, const QString& protocol) {
  return {
      QStringLiteral("vpn_connect_failed"),
      {{QStringLiteral("reason"), failureReason(failure)}, {QStringLiteral("protocol"), protocol}}};
}

AnalyticsEvent AnalyticsEvent::vpnDisconnect(qint64 durationSeconds) {
  return {QStringLiteral("vpn_disconnect"), {{QStringLiteral("duration_sec"), durationSeconds}}};
}
