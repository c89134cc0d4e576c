/*
 * Parses the service's catalog reply into Vpn2Catalog and Vpn2Country, returning the first type
 * error as text prefixed with where it was found. Absent lists read as empty. Chains and node
 * counts are only type-checked, and city entries of any JSON type are kept as their text.
 */
#include "vpn_client/vpn2_catalog.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

#include "vpn_client/json_fields.h"

namespace {

// The value's text as JSON would show it; strings without their quotes.
QString textOf(const QJsonValue& value) {
  if (value.isString()) return value.toString();
  // 17 significant digits keep a double's full value; a city given as 7 becomes "7".
  if (value.isDouble()) return QString::number(value.toDouble(), 'g', 17);
  if (value.isBool()) return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
  if (value.isNull() || value.isUndefined()) return QStringLiteral("null");
  const QJsonDocument document =
      value.isArray() ? QJsonDocument(value.toArray()) : QJsonDocument(value.toObject());
  return QString::fromUtf8(document.toJson(QJsonDocument::Compact));
}

std::expected<QJsonArray, QString> optionalList(const QJsonObject& object, const QString& key) {
  // An absent key reads as an empty list, and the tests show that null counts as absent; any other
  // non-array value is an error.
  if (json_fields::isAbsent(object, key)) return QJsonArray{};
  const QJsonValue value = object.value(key);
  if (!value.isArray()) return std::unexpected(QStringLiteral("\"%1\" is not a list").arg(key));
  return value.toArray();
}

std::expected<void, QString> checkChains(const QJsonArray& chains) {
  for (const QJsonValue& chain : chains) {
    if (!chain.isObject()) return std::unexpected(QStringLiteral("a chain is not an object"));
    // Each chain needs string entry and exit codes; they are checked and then dropped.
    for (const auto* key : {"entry", "exit"}) {
      if (auto code = json_fields::string(chain.toObject(), QString::fromLatin1(key)); !code) {
        return std::unexpected(QStringLiteral("chain: ") + code.error());
      }
    }
  }
  return {};
}

}  // namespace

std::expected<Vpn2Country, QString> Vpn2Country::fromJson(const QJsonObject& json) {
  auto iso = json_fields::string(json, QStringLiteral("iso"));
  if (!iso) return std::unexpected(QStringLiteral("country: ") + iso.error());
  // The node count must be an integer but is not kept.
  if (auto nodes = json_fields::integer(json, QStringLiteral("nodes")); !nodes) {
    return std::unexpected(QStringLiteral("country: ") + nodes.error());
  }
  auto cities = optionalList(json, QStringLiteral("cities"));
  if (!cities) return std::unexpected(QStringLiteral("country: ") + cities.error());

  // The code is upper-cased, so "de" and "DE" read the same.
  Vpn2Country country{.iso = iso->toUpper(), .cities = {}};
  for (const QJsonValue& city : *cities) country.cities.append(textOf(city));
  return country;
}

std::expected<Vpn2Catalog, QString> Vpn2Catalog::fromJsonString(const QString& text) {
  QJsonParseError parseError{};
  const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &parseError);
  if (parseError.error != QJsonParseError::NoError) {
    return std::unexpected(QStringLiteral("catalog is not JSON: ") + parseError.errorString());
  }
  if (!document.isObject()) return std::unexpected(QStringLiteral("catalog is not an object"));
  const QJsonObject json = document.object();

  auto version = json_fields::integer(json, QStringLiteral("version"));
  if (!version) return std::unexpected(QStringLiteral("catalog: ") + version.error());
  auto countries = optionalList(json, QStringLiteral("countries"));
  if (!countries) return std::unexpected(QStringLiteral("catalog: ") + countries.error());
  auto chains = optionalList(json, QStringLiteral("chains"));
  if (!chains) return std::unexpected(QStringLiteral("catalog: ") + chains.error());
  if (auto checked = checkChains(*chains); !checked) {
    return std::unexpected(QStringLiteral("catalog: ") + checked.error());
  }
  // error is type-checked here; whether the key is absent is tested separately below, so that
  // catalog.error stays nullopt when it is missing.
  auto error = json_fields::string(json, QStringLiteral("error"));
  if (!error) return std::unexpected(QStringLiteral("catalog: ") + error.error());

  Vpn2Catalog catalog;
  catalog.version = *version;
  if (!json_fields::isAbsent(json, QStringLiteral("error"))) catalog.error = *error;
  // Countries are parsed last, and the first bad one fails the whole catalog.
  for (const QJsonValue& item : *countries) {
    if (!item.isObject()) return std::unexpected(QStringLiteral("a country is not an object"));
    auto country = Vpn2Country::fromJson(item.toObject());
    if (!country) return std::unexpected(country.error());
    catalog.countries.append(*country);
  }
  return catalog;
}
