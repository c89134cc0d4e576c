/*
 * Reads and writes the user's preferences in an INI file through QSettings, at a fixed path chosen
 * at construction. Every getter goes through read and every setter through write. Each call opens
 * its own settings object on that path, so no state is shared between calls. A write applies all
 * its entries, syncs once and turns any bad status into a PlatformFailure that names the path.
 */
#include "shared/data/services/preferences_service.h"

#include <QSettings>

namespace {

QString keyOf(const char* key) { return QString::fromLatin1(key); }

QString userPreferencesPath() {
  // The QSettings object is built only to ask it for the user-scope INI file name under
  // "orvane-vpn"/"preferences"; nothing is read from it.
  return QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("orvane-vpn"),
                   QStringLiteral("preferences"))
      .fileName();
}

QString statusText(QSettings::Status status) {
  // Only reached when the status is not NoError, so any status other than FormatError is reported
  // as a file that cannot be written.
  return status == QSettings::FormatError ? QStringLiteral("the file is not readable settings")
                                          : QStringLiteral("the file cannot be written");
}

}  // namespace

PreferencesService::PreferencesService() : path_(userPreferencesPath()) {}

PreferencesService::PreferencesService(QString path) : path_(std::move(path)) {}

// A settings object per operation: QSettings keeps the first error it met for its whole
// life, so a long-lived one would report every later change as failed too.
QVariant PreferencesService::read(const char* key) const {
  return QSettings(path_, QSettings::IniFormat).value(keyOf(key));
}

bool PreferencesService::getBool(const char* key) const { return read(key).toBool(); }

std::optional<QString> PreferencesService::getString(const char* key) const {
  const QVariant value = read(key);
  // An absent key gives an invalid QVariant, which keeps "not set" apart from a stored empty
  // string.
  if (!value.isValid()) return std::nullopt;
  return value.toString();
}

QStringList PreferencesService::getStringList(const char* key) const {
  return read(key).toStringList();
}

Result<> PreferencesService::write(std::initializer_list<Entry> entries) {
  QSettings settings(path_, QSettings::IniFormat);
  for (const auto& [key, value] : entries) {
    // An entry without a value removes its key, so a single write can both set and clear keys.
    if (value) {
      settings.setValue(keyOf(key), *value);
    } else {
      settings.remove(keyOf(key));
    }
  }
  // The sync must come before the status check, because only after the sync does the status say
  // whether the file took the change.
  settings.sync();
  if (settings.status() == QSettings::NoError) return {};
  return Err(PlatformFailure{
      QStringLiteral("preferences not saved: %1: %2").arg(path_, statusText(settings.status())),
      {}});
}

Result<> PreferencesService::setBool(const char* key, bool value) { return write({{key, value}}); }

Result<> PreferencesService::setString(const char* key, const std::optional<QString>& value) {
  // No value becomes a removal, not a stored empty string.
  if (!value) return write({{key, std::nullopt}});
  return write({{key, *value}});
}

Result<> PreferencesService::setStringList(const char* key, const QStringList& values) {
  return write({{key, values}});
}
