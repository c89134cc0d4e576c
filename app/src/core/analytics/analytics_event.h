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

  bool operator==(const AnalyticsEvent&) const = default;
};
