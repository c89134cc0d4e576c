/*
 * Reads one field of a JSON object as a string or a whole number. A missing key and an explicit
 * null both count as absent, so `string` returns the caller's fallback and `integer` returns 0. A
 * value of the wrong type, or a number out of range, becomes an error message that quotes the key.
 */
#include "vpn_client/json_fields.h"

#include <QJsonValue>
#include <cmath>

namespace json_fields {

bool isAbsent(const QJsonObject& object, const QString& key) {
  const QJsonValue value = object.value(key);
  return value.isUndefined() || value.isNull();
}

std::expected<QString, QString> string(const QJsonObject& object, const QString& key,
                                       const QString& fallback) {
  if (isAbsent(object, key)) return fallback;
  const QJsonValue value = object.value(key);
  if (!value.isString()) return std::unexpected(QStringLiteral("\"%1\" is not a string").arg(key));
  return value.toString();
}

std::expected<qint64, QString> integer(const QJsonObject& object, const QString& key) {
  if (isAbsent(object, key)) return 0;
  const QJsonValue value = object.value(key);
  if (!value.isDouble()) return std::unexpected(QStringLiteral("\"%1\" is not a number").arg(key));
  const double number = std::trunc(value.toDouble());
  // The bound is just below 2^53 (about 9.007e15), up to which a double holds every integer
  // exactly; NaN and infinities fail isfinite. Example: 3.9 truncates to 3, -2.5 to -2.
  if (!std::isfinite(number) || std::fabs(number) > 9.0e15) {
    return std::unexpected(QStringLiteral("\"%1\" is out of range").arg(key));
  }
  return static_cast<qint64>(number);
}

}  // namespace json_fields
