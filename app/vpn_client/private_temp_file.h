#pragma once

#include <QByteArray>
#include <QString>
#include <expected>

// Writes `content` to `name` inside a directory of the system temporary directory that only
// this user can enter. The directory is created 0700 and must be ours and not a link; the
// file is written 0600 without following a link, so nobody else can plant or read it.
// Returns the file's path, or why it could not be written.
std::expected<QString, QString> writePrivateTempFile(const QString& name,
                                                     const QByteArray& content);
