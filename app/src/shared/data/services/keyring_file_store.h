#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <optional>

// Where credentials go when the desktop's keyring cannot be used without a prompt: one file of
// the user's holding a JSON object of string keys to string values, scrambled with a keystream
// drawn from this machine's id.
//
// The scrambling only ties the file to this machine: anyone who can read the file and
// /etc/machine-id can undo it. What keeps the secrets is the file's mode (0600, in a 0700
// directory), not the scrambling.
class KeyringFileStore {
 public:
  // $XDG_DATA_HOME/orvane-vpn/secure, or ~/.local/share/orvane-vpn/secure.
  static QString defaultPath();

  explicit KeyringFileStore(QString path = defaultPath(),
                            QString machineIdPath = QStringLiteral("/etc/machine-id"));

  std::optional<QString> read(const QString& key);
  // No value removes the key. The change is kept in memory even when the file cannot be
  // written, so the rest of the run still sees it.
  void write(const QString& key, const std::optional<QString>& value);

  // Exclusive-or with the machine-bound keystream; the same call scrambles and unscrambles.
  static QByteArray scramble(const QByteArray& bytes, const QByteArray& machineId);

 private:
  const QMap<QString, QString>& entries();
  QByteArray machineId() const;

  QString path_;
  QString machineIdPath_;
  std::optional<QMap<QString, QString>> entries_;  // loaded on first use, then kept
};
