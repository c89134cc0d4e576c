#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>
#include <optional>
#include <utility>

#include "core/result/result.h"

// The user's plain settings and flags. Each change is one operation: its keys are written
// together and reach the disk with one sync, and a change the file did not take is a failure.
class PreferencesService {
 public:
  // A key and its new value; no value removes the key.
  using Entry = std::pair<const char*, std::optional<QVariant>>;

  // The preferences file of the user's account.
  PreferencesService();
  // A preferences file at `path`; tests keep theirs in a temporary directory.
  explicit PreferencesService(QString path);

  bool getBool(const char* key) const;  // false when absent
  std::optional<QString> getString(const char* key) const;
  QStringList getStringList(const char* key) const;  // empty when absent

  Result<> write(std::initializer_list<Entry> entries);
  Result<> setBool(const char* key, bool value);
  // No value removes the key.
  Result<> setString(const char* key, const std::optional<QString>& value);
  Result<> setStringList(const char* key, const QStringList& values);

 private:
  QVariant read(const char* key) const;

  QString path_;
};
