/*
 * Builds each analytics event from a fixed snake_case name and its named parameters, with none for
 * events that carry no detail. Values go in as given, whether strings, ints, 64-bit second counts
 * or bools. Failure objects are reduced to a reason by failureReason, and only app_error's type is
 * shortened.
 */
#include "core/analytics/analytics_event.h"

namespace {

// The longest error type name an event carries.
constexpr qsizetype kErrorTypeLength = 100;

}  // namespace

// No parameters.
AnalyticsEvent AnalyticsEvent::appOpen() { return {QStringLiteral("app_open"), {}}; }

AnalyticsEvent AnalyticsEvent::screenView(const QString& screenName) {
  // The screen name is passed unchanged, with no length limit.
  return {QStringLiteral("screen_view"), {{QStringLiteral("screen_name"), screenName}}};
}

// QString::left returns the whole string when it is shorter. A 30-character type passes unchanged,
// while a 150-character one keeps its first 100.
AnalyticsEvent AnalyticsEvent::appError(const QString& source, const QString& type) {
  return {
      QStringLiteral("app_error"),
      {{QStringLiteral("source"), source}, {QStringLiteral("type"), type.left(kErrorTypeLength)}}};
}

AnalyticsEvent AnalyticsEvent::consentAccepted() {
  return {QStringLiteral("consent_accepted"), {}};
}

AnalyticsEvent AnalyticsEvent::onboardingStep(int step) {
  // The step stays an int rather than text.
  return {QStringLiteral("onboarding_step"), {{QStringLiteral("step"), step}}};
}

AnalyticsEvent AnalyticsEvent::onboardingFinish(const QString& exit) {
  return {QStringLiteral("onboarding_finish"), {{QStringLiteral("exit"), exit}}};
}

AnalyticsEvent AnalyticsEvent::serverSelected(const QString& server, bool isSwitch) {
  return {QStringLiteral("server_selected"),
          {{QStringLiteral("server"), server}, {QStringLiteral("is_switch"), isSwitch}}};
}

AnalyticsEvent AnalyticsEvent::vpnConnectStart(const QString& server, const QString& protocol) {
  return {QStringLiteral("vpn_connect_start"),
          {{QStringLiteral("server"), server}, {QStringLiteral("protocol"), protocol}}};
}

// Seconds are qint64 and go under "seconds".
AnalyticsEvent AnalyticsEvent::vpnConnected(const QString& server, const QString& protocol,
                                            qint64 seconds) {
  return {QStringLiteral("vpn_connected"),
          {{QStringLiteral("server"), server},
           {QStringLiteral("protocol"), protocol},
           {QStringLiteral("seconds"), seconds}}};
}

// Only the reason derived by failureReason reaches the event, never the failure itself.
AnalyticsEvent AnalyticsEvent::vpnConnectFailed(const Failure& failure, const QString& protocol) {
  return {
      QStringLiteral("vpn_connect_failed"),
      {{QStringLiteral("reason"), failureReason(failure)}, {QStringLiteral("protocol"), protocol}}};
}

// Uses "duration_sec", a different key from vpn_connected's "seconds".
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

// The event is named "register", pairing with register_submit and register_failed.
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

// Unlike the other failure events, this takes a ready reason string instead of a Failure.
AnalyticsEvent AnalyticsEvent::magicLinkFailed(const QString& reason) {
  return {QStringLiteral("magic_link_failed"), {{QStringLiteral("reason"), reason}}};
}

AnalyticsEvent AnalyticsEvent::logout() { return {QStringLiteral("logout"), {}}; }

AnalyticsEvent AnalyticsEvent::sessionEnded(const QString& reason) {
  return {QStringLiteral("session_ended"), {{QStringLiteral("reason"), reason}}};
}

// isOn stays a bool under "is_on", the same key serverFavorite uses.
AnalyticsEvent AnalyticsEvent::settingChanged(const QString& setting, bool isOn) {
  return {QStringLiteral("setting_changed"),
          {{QStringLiteral("setting"), setting}, {QStringLiteral("is_on"), isOn}}};
}

AnalyticsEvent AnalyticsEvent::protocolChanged(const QString& protocol) {
  return {QStringLiteral("protocol_changed"), {{QStringLiteral("protocol"), protocol}}};
}

AnalyticsEvent AnalyticsEvent::shareLogs(const QString& result) {
  return {QStringLiteral("share_logs"), {{QStringLiteral("result"), result}}};
}

AnalyticsEvent AnalyticsEvent::shareApp() { return {QStringLiteral("share_app"), {}}; }

// stars is passed through; no range is checked here.
AnalyticsEvent AnalyticsEvent::rateUsSubmit(int stars) {
  return {QStringLiteral("rate_us_submit"), {{QStringLiteral("stars"), stars}}};
}

AnalyticsEvent AnalyticsEvent::legalOpen(const QString& document) {
  return {QStringLiteral("legal_open"), {{QStringLiteral("document"), document}}};
}

AnalyticsEvent AnalyticsEvent::serversLoadFailed(const Failure& failure) {
  return {QStringLiteral("servers_load_failed"),
          {{QStringLiteral("reason"), failureReason(failure)}}};
}

AnalyticsEvent AnalyticsEvent::serverFavorite(const QString& server, bool isOn) {
  return {QStringLiteral("server_favorite"),
          {{QStringLiteral("server"), server}, {QStringLiteral("is_on"), isOn}}};
}
