#pragma once

#include <QSettings>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

// The user's plain settings and flags. Every write reaches the disk before it returns.
class PreferencesService {
 public:
  // The preferences file of the user's account.
  PreferencesService();
  // A preferences file at `path`; tests keep theirs in a temporary directory.
  explicit PreferencesService(const QString& path);

  bool getBool(const char* key) const;  // false when absent
  void setBool(const char* key, bool value);

  std::optional<QString> getString(const char* key) const;
  // No value removes the key.
  void setString(const char* key, const std::optional<QString>& value);

  QStringList getStringList(const char* key) const;  // empty when absent
  void setStringList(const char* key, const QStringList& values);

 private:
  void write(const char* key, const QVariant& value);

  std::unique_ptr<QSettings> settings_;
};
