#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <expected>
#include <optional>

// One country of the service's catalog summary.
struct Vpn2Country {
  QString iso;  // upper case
  QStringList cities;

  static std::expected<Vpn2Country, QString> fromJson(const QJsonObject& json);

  bool operator==(const Vpn2Country&) const = default;
};

// The service's answer to "catalog": the countries it can connect to, or why it has none.
struct Vpn2Catalog {
  qint64 version = 0;
  QList<Vpn2Country> countries;
  std::optional<QString> error;

  // Fails when the text is not a JSON object or a field has the wrong type.
  static std::expected<Vpn2Catalog, QString> fromJsonString(const QString& text);

  bool isEmpty() const { return countries.isEmpty(); }

  bool operator==(const Vpn2Catalog&) const = default;
};
