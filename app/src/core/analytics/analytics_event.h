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

  bool operator==(const AnalyticsEvent&) const = default;
};
