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

AnalyticsEvent AnalyticsEvent::loginSubmit() { return {QStringLiteral("login_submit"), {}}; }

AnalyticsEvent AnalyticsEvent::login(const QString& method) {
  return {QStringLiteral("login"), {{QStringLiteral("method"), method}}};
}

AnalyticsEvent AnalyticsEvent::loginFailed(const QString& method, const Failure& failure) {
  return {QStringLiteral("login_failed"),
          {{QStringLiteral("method"), method}, {QStringLiteral("reason"), failureReason(failure)}}};
}

AnalyticsEvent AnalyticsEvent::registerSubmit() { return {QStringLiteral("register_submit"), {}}; }

AnalyticsEvent AnalyticsEvent::accountRegistered(const QString& method) {
  return {QStringLiteral("register"), {{QStringLiteral("method"), method}}};
}

AnalyticsEvent AnalyticsEvent::registerFailed(const QString& method, const Failure& failure) {
  return {QStringLiteral("register_failed"),
          {{QStringLiteral("method"), method}, {QStringLiteral("reason"), failureReason(failure)}}};
}

AnalyticsEvent AnalyticsEvent::passwordResetSent() {
  return {QStringLiteral("password_reset_sent"), {}};
}

AnalyticsEvent AnalyticsEvent::passwordResetFailed(const Failure& failure) {
  return {QStringLiteral("password_reset_failed"),
          {{QStringLiteral("reason"), failureReason(failure)}}};
}

AnalyticsEvent AnalyticsEvent::magicLinkFailed(const QString& reason) {
  return {QStringLiteral("magic_link_failed"), {{QStringLiteral("reason"), reason}}};
}
