#pragma once

#include <QtQml/qqmlregistration.h>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <chrono>
#include <optional>

namespace DurationFormatter {
// "hh:mm:ss", hours not wrapped at a day (100 hours read "100:00:00"); negative is zero.
QString clock(std::chrono::seconds duration);
}  // namespace DurationFormatter

namespace SpeedFormatter {
// One decimal below 100, none from 100 on; "—" when absent, not a number or negative.
QString mbps(std::optional<double> value);
}  // namespace SpeedFormatter

// The formatters for the screens, as the singleton Formatters.
class QmlFormatters : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(Formatters)
  QML_SINGLETON

 public:
  // The time since `since` as a clock; zero time when `since` is invalid.
  Q_INVOKABLE QString elapsedClock(const QDateTime& since) const;
  // The built-in flag image of a country code ("uk" and "el" are the flags of gb and gr);
  // empty for an empty code.
  Q_INVOKABLE QUrl flagSource(const QString& countryCode) const;
};
