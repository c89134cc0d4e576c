/*
 * Keeps a string-to-string map in one file, loaded on first access and cached for the life of the
 * object. Reading unscrambles the file with the machine id and parses a JSON object; writing
 * updates the cache, makes missing directories with mode 0700 and rewrites the whole map through
 * replaceFilePrivately. A file that cannot be read or parsed yields an empty map with one warning,
 * and the next write replaces it.
 */
#include "shared/data/services/keyring_file_store.h"

#include <sys/stat.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <cerrno>
#include <system_error>

#include "core/logger/app_log.h"
#include "vpn_client/private_temp_file.h"

namespace {

// Names the store and its format in every keystream block; reading and writing must agree.
constexpr QByteArrayView storeLabel = "orvane-vpn-secure-v1";

// An empty XDG_DATA_HOME counts as unset; with no HOME either, the path is relative to the working
// directory.
QString dataHome() {
  const QString xdg = qEnvironmentVariable("XDG_DATA_HOME");
  if (!xdg.isEmpty()) return xdg;
  const QString home = qEnvironmentVariable("HOME");
  return (home.isEmpty() ? QStringLiteral(".") : home) + QStringLiteral("/.local/share");
}

// Creates `path` and its missing parents, each new one open to this user only.
bool makePrivateDirectories(const QString& path, QString& error) {
  // Recursion stops at an existing directory, or where a path's parent is the path itself; an
  // existing directory keeps its own mode.
  if (QFileInfo(path).isDir()) return true;
  const QString parent = QFileInfo(path).path();
  if (parent != path && !makePrivateDirectories(parent, error)) return false;
  // EEXIST is accepted in case the directory appeared between the check and mkdir.
  if (::mkdir(QFile::encodeName(path).constData(), 0700) == 0 || errno == EEXIST) return true;
  error =
      path + QStringLiteral(": ") + QString::fromStdString(std::generic_category().message(errno));
  return false;
}

std::optional<QMap<QString, QString>> decode(const QByteArray& json) {
  QJsonParseError parseError{};
  const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
  if (parseError.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
  QMap<QString, QString> entries;
  const QJsonObject object = document.object();
  for (auto it = object.begin(); it != object.end(); ++it) {
    // One non-string value rejects the whole file rather than skipping that key.
    if (!it.value().isString()) return std::nullopt;
    entries.insert(it.key(), it.value().toString());
  }
  return entries;
}

QByteArray encode(const QMap<QString, QString>& entries) {
  QJsonObject object;
  for (auto it = entries.begin(); it != entries.end(); ++it) object.insert(it.key(), it.value());
  return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

}  // namespace

QString KeyringFileStore::defaultPath() {
  return dataHome() + QStringLiteral("/orvane-vpn/secure");
}

KeyringFileStore::KeyringFileStore(QString path, QString machineIdPath)
    : path_(std::move(path)), machineIdPath_(std::move(machineIdPath)) {}

QByteArray KeyringFileStore::scramble(const QByteArray& bytes, const QByteArray& machineId) {
  QByteArray out = bytes;
  QByteArray block;
  for (qsizetype i = 0; i < out.size(); ++i) {
    // Every 32 bytes, the size of a SHA-256 digest, take a new block hashed from the label, the
    // machine id and the block number; byte 40 uses byte 8 of block 1.
    if (i % 32 == 0) {
      const QByteArray seed =
          storeLabel.toByteArray() + ':' + machineId + ':' + QByteArray::number(i / 32);
      block = QCryptographicHash::hash(seed, QCryptographicHash::Sha256);
    }
    out[i] = static_cast<char>(out[i] ^ block[i % 32]);
  }
  return out;
}

QByteArray KeyringFileStore::machineId() const {
  QFile file(machineIdPath_);
  if (!file.open(QIODevice::ReadOnly)) return {};
  // Trimmed so a trailing newline in the file does not change the keystream.
  return file.readAll().trimmed();
}

const QMap<QString, QString>& KeyringFileStore::entries() {
  if (entries_) return *entries_;
  // Set before reading, so a failed load is cached as empty and warned about once per object.
  entries_.emplace();
  QFile file(path_);
  if (!file.exists()) return *entries_;
  const bool opened = file.open(QIODevice::ReadOnly);
  const auto decoded = opened ? decode(scramble(file.readAll(), machineId())) : std::nullopt;
  if (decoded) {
    *entries_ = *decoded;
  } else {
    appLog(QStringLiteral("W2W-1701: keyring fallback unreadable -> starting empty"),
           LogLevel::warning,
           opened ? QStringLiteral("not this machine's store") : file.errorString());
  }
  return *entries_;
}

std::optional<QString> KeyringFileStore::read(const QString& key) {
  const auto& map = entries();
  const auto it = map.constFind(key);
  if (it == map.cend()) return std::nullopt;
  return *it;
}

void KeyringFileStore::write(const QString& key, const std::optional<QString>& value) {
  // The cache is replaced before the disk write, so the change holds for this run even when
  // writing fails.
  QMap<QString, QString> changed = entries();
  if (value) {
    changed.insert(key, *value);
  } else {
    changed.remove(key);
  }
  entries_ = changed;

  QString error;
  if (!makePrivateDirectories(QFileInfo(path_).path(), error)) {
    appLog(QStringLiteral("W2W-1701: keyring fallback write failed"), LogLevel::warning, error);
    return;
  }
  const auto written = replaceFilePrivately(path_, scramble(encode(changed), machineId()));
  if (!written) {
    appLog(QStringLiteral("W2W-1701: keyring fallback write failed"), LogLevel::warning,
           written.error());
  }
}
