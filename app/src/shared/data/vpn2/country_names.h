#pragma once

#include <QString>
#include <QStringList>
#include <optional>

// English display names of the countries, by ISO 3166 alpha-2 code.
class CountryNames {
 public:
  // The name for `code` in any case, or none when the table has no entry.
  static std::optional<QString> of(const QString& code);
  // Every code of the table, in order.
  static QStringList codes();
};
