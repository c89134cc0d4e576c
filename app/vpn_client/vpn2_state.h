#pragma once

#include <QJsonObject>
#include <QString>
#include <expected>
#include <optional>

// Why the service's last attempt or tunnel failed, as the service reports it.
struct Vpn2Failure {
  QString outcome = QStringLiteral("X_UNKNOWN");
  QString stage;
  QString text;
  QString attemptId;

  static std::expected<Vpn2Failure, QString> fromJson(const QJsonObject& json);

  // "Vpn2Failure(<outcome> at <stage>: <text>)"
  QString toString() const;

  bool operator==(const Vpn2Failure&) const = default;
};

// The service's connection state as the app reads it. `system` is the platform-wide
// tunnel status ("connected", "connecting", "disconnected", …); the rest is the service's
// own record.
struct Vpn2State {
  QString system = QStringLiteral("invalid");
  QString phase = QStringLiteral("idle");
  QString country;
  QString nodeId;
  QString city;
  QString via;
  QString path;
  qint64 connectedAt = 0;  // seconds since the epoch, 0 when never
  std::optional<Vpn2Failure> failure;
  qint64 updatedAt = 0;  // seconds since the epoch

  // Reads the envelope {"system", "hasProfile", "holder"} whose "holder" is the service's
  // state record as JSON text. Fails when a field has the wrong type.
  static std::expected<Vpn2State, QString> fromEvent(const QJsonObject& envelope);

  bool isUp() const;
  bool systemActive() const;
  bool isBusy() const;

  QString toString() const;

  bool operator==(const Vpn2State&) const = default;
};
