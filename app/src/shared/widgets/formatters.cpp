/*
 * Formats durations, speeds and flag URLs for the screens; the QML singleton's methods build on
 * the plain namespace functions.
 */
#include "shared/widgets/formatters.h"

#include <cmath>

namespace DurationFormatter {

QString clock(std::chrono::seconds duration) {
  // Negative durations show as zero.
  const qint64 total = std::max<qint64>(duration.count(), 0);
  const auto twoDigits = [](qint64 value) {
    return QStringLiteral("%1").arg(value, 2, 10, QChar('0'));
  };
  // E.g. 3661 s: 3661/3600 = 1, 3661/60 % 60 = 1 and 3661 % 60 = 1, giving "01:01:01".
  return twoDigits(total / 3600) + u':' + twoDigits(total / 60 % 60) + u':' + twoDigits(total % 60);
}

}  // namespace DurationFormatter

namespace SpeedFormatter {

QString mbps(std::optional<double> value) {
  if (!value || !std::isfinite(*value) || *value < 0) return QStringLiteral("—");
  // The precision is chosen from the raw value, so 99.96 keeps one decimal and reads "100.0".
  return QString::number(*value, 'f', *value >= 100 ? 0 : 1);
}

}  // namespace SpeedFormatter

QString QmlFormatters::elapsedClock(const QDateTime& since) const {
  // An invalid time shows "00:00:00".
  if (!since.isValid()) return DurationFormatter::clock(std::chrono::seconds(0));
  return DurationFormatter::clock(
      std::chrono::seconds(since.secsTo(QDateTime::currentDateTimeUtc())));
}

QUrl QmlFormatters::flagSource(const QString& countryCode) const {
  QString code = countryCode.toLower();
  // Maps codes whose flag file uses another name.
  if (code == u"uk") code = QStringLiteral("gb");
  if (code == u"el") code = QStringLiteral("gr");
  // Only letters name a flag, so no code reaches outside the flags' folder.
  if (code.isEmpty() ||
      !std::all_of(code.begin(), code.end(), [](QChar c) { return c >= u'a' && c <= u'z'; })) {
    return {};
  }
  return QUrl(QStringLiteral("qrc:/OrvaneVpn/flags/%1.svg").arg(code));
}
