#include "shared/data/services/preferences_service.h"

namespace {

QString keyOf(const char* key) { return QString::fromLatin1(key); }

}  // namespace

PreferencesService::PreferencesService()
    : settings_(std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope,
                                            QStringLiteral("orvane-vpn"),
                                            QStringLiteral("preferences"))) {}

PreferencesService::PreferencesService(const QString& path)
    : settings_(std::make_unique<QSettings>(path, QSettings::IniFormat)) {}

bool PreferencesService::getBool(const char* key) const {
  return settings_->value(keyOf(key), false).toBool();
}

void PreferencesService::setBool(const char* key, bool value) { write(key, value); }

std::optional<QString> PreferencesService::getString(const char* key) const {
  const QVariant value = settings_->value(keyOf(key));
  if (!value.isValid()) return std::nullopt;
  return value.toString();
}

void PreferencesService::setString(const char* key, const std::optional<QString>& value) {
  if (value) {
    write(key, *value);
  } else {
    settings_->remove(keyOf(key));
    settings_->sync();
  }
}

QStringList PreferencesService::getStringList(const char* key) const {
  return settings_->value(keyOf(key)).toStringList();
}

void PreferencesService::setStringList(const char* key, const QStringList& values) {
  write(key, values);
}

void PreferencesService::write(const char* key, const QVariant& value) {
  settings_->setValue(keyOf(key), value);
  settings_->sync();
}
