#pragma once

#include <QByteArray>
#include <QString>
#include <expected>

// Saves `content` as `name` in a directory only this user can enter: the user's runtime
// directory ($XDG_RUNTIME_DIR) when there is one, else a directory of this user in the
// system temporary directory. The content goes to a temporary file first and is renamed over
// the old file, so a reader never sees a half-written one and a planted link is replaced,
// never followed. Returns the file's path, or why it could not be saved.
std::expected<QString, QString> writePrivateTempFile(const QString& name,
                                                     const QByteArray& content);

// Replaces the file at `path` with `content`, readable and writable by this user only from
// the first byte: a 0600 temporary file beside it is written, synced and renamed over it.
std::expected<void, QString> replaceFilePrivately(const QString& path, const QByteArray& content);
