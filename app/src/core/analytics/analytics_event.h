#pragma once

#include <QString>
#include <QVariantMap>

#include "core/result/failure.h"

// One product event: a lower_snake_case name and its parameters (text, whole numbers or
// booleans). Built only by the named constructors, so every event keeps one shape.
struct AnalyticsEvent {
  QString name;
  QVariantMap params;

  static AnalyticsEvent appOpen();
  // `screenName`: the route's path.
  static AnalyticsEvent screenView(const QString& screenName);
  // `source`: "uncaught" or "veneer"; `type`: the error's type name, kept to its first 100
  // characters.
  static AnalyticsEvent appError(const QString& source, const QString& type);
  static AnalyticsEvent consentAccepted();
  static AnalyticsEvent onboardingStep(int step);
  // `exit`: "home".
  static AnalyticsEvent onboardingFinish(const QString& exit);
  static AnalyticsEvent serverSelected(const QString& server, bool isSwitch);
  static AnalyticsEvent vpnConnectStart(const QString& server, const QString& protocol);
  static AnalyticsEvent vpnConnected(const QString& server, const QString& protocol,
                                     qint64 seconds);
  static AnalyticsEvent vpnConnectFailed(const Failure& failure, const QString& protocol);
  static AnalyticsEvent vpnDisconnect(qint64 durationSeconds);
  static AnalyticsEvent loginSubmit();
  // `method`: "password" or "link".
  static AnalyticsEvent login(const QString& method);
  static AnalyticsEvent loginFailed(const QString& method, const Failure& failure);
  static AnalyticsEvent registerSubmit();
  static AnalyticsEvent accountRegistered(const QString& method);
  static AnalyticsEvent registerFailed(const QString& method, const Failure& failure);
  static AnalyticsEvent passwordResetSent();
  static AnalyticsEvent passwordResetFailed(const Failure& failure);
  // `reason`: a failure's reason, or "no_token".
  static AnalyticsEvent magicLinkFailed(const QString& reason);
  static AnalyticsEvent logout();
  // `reason`: the session-end reason's name.
  static AnalyticsEvent sessionEnded(const QString& reason);
  // `setting`: "kill_switch", "auto_connect" or "notifications".
  static AnalyticsEvent settingChanged(const QString& setting, bool isOn);
  // `protocol`: the protocol's name.
  static AnalyticsEvent protocolChanged(const QString& protocol);
  // `result`: the outcome's name, or a failure's reason.
  static AnalyticsEvent shareLogs(const QString& result);
  static AnalyticsEvent shareApp();
  // `stars`: 1 to 5.
  static AnalyticsEvent rateUsSubmit(int stars);
  // `document`: "terms", "privacy" or "website".
  static AnalyticsEvent legalOpen(const QString& document);
  static AnalyticsEvent serversLoadFailed(const Failure& failure);
  static AnalyticsEvent serverFavorite(const QString& server, bool isOn);

  bool operator==(const AnalyticsEvent&) const = default;
};
