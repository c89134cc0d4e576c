#pragma once

#include <QJsonObject>
#include <QString>
#include <expected>

// Typed reads of optional JSON fields: an absent or null field gives the default, a value
// of another type gives an error naming the key.
namespace json_fields {

std::expected<QString, QString> string(const QJsonObject& object, const QString& key,
                                       const QString& fallback = {});

// Numbers are truncated toward zero.
std::expected<qint64, QString> integer(const QJsonObject& object, const QString& key);

bool isAbsent(const QJsonObject& object, const QString& key);

}  // namespace json_fields
