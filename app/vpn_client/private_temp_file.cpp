#include "vpn_client/private_temp_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <cerrno>
#include <system_error>

namespace {

QString osError(int error) {
  return QString::fromStdString(std::generic_category().message(error));
}

std::unexpected<QString> failure(const QString& path, int error) {
  return std::unexpected(path + QStringLiteral(": ") + osError(error));
}

// Whether `path` is a real directory of this user that nobody else can enter.
bool isPrivateDirectory(const QString& path) {
  struct stat info {};
  // lstat rather than stat, so a symlink to a directory fails S_ISDIR instead of being judged by
  // its target; mask 077 covers every group and other bit.
  return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISDIR(info.st_mode) &&
         info.st_uid == ::getuid() && (info.st_mode & 077) == 0;
}

// The runtime directory is made private by the login session; it is used only when it is.
std::optional<QString> runtimeDirectory() {
  const QString path = qEnvironmentVariable("XDG_RUNTIME_DIR");
  if (path.isEmpty() || !isPrivateDirectory(path)) return std::nullopt;
  return path;
}

// orvane-vpn-<uid> in the temporary directory. A leftover of ours with looser modes is
// tightened; while someone else holds the name, a fresh private directory beside it stands in
// for it, one per process.
std::expected<QString, QString> temporaryDirectory() {
  static QString standIn;
  const QString path = QDir::tempPath() + QStringLiteral("/orvane-vpn-%1").arg(::getuid());
  const QByteArray native = QFile::encodeName(path);
  // EEXIST is let through because whatever already holds the name is checked by the lstat below;
  // it may be someone else's, or not a directory.
  if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) return failure(path, errno);
  struct stat info {};
  if (::lstat(native.constData(), &info) != 0) return failure(path, errno);
  if (S_ISDIR(info.st_mode) && info.st_uid == ::getuid()) {
    if ((info.st_mode & 077) != 0 && ::chmod(native.constData(), 0700) != 0) {
      return failure(path, errno);
    }
    return path;
  }
  if (standIn.startsWith(path + QLatin1Char('-')) && isPrivateDirectory(standIn)) return standIn;
  QByteArray pattern = native + "-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) return failure(path, errno);
  standIn = QFile::decodeName(pattern);
  return standIn;
}

std::expected<void, QString> writeAll(int fd, const QString& path, const QByteArray& content) {
  qsizetype written = 0;
  while (written < content.size()) {
    const ssize_t n = ::write(fd, content.constData() + written, content.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failure(path, errno);
    written += n;
  }
  return {};
}

}  // namespace

std::expected<void, QString> replaceFilePrivately(const QString& path, const QByteArray& content) {
  const QString temporary = path + QStringLiteral(".tmp%1").arg(QCoreApplication::applicationPid());
  const QByteArray nativeTemporary = QFile::encodeName(temporary);

  ::unlink(nativeTemporary.constData());
  // Any stale temporary of this pid was just unlinked; O_EXCL with O_NOFOLLOW then refuses a file
  // or link that reappears at the name, and mode 0600 holds from creation.
  const int fd = ::open(nativeTemporary.constData(),
                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return failure(temporary, errno);
  auto written = writeAll(fd, temporary, content);
  if (written && ::fsync(fd) != 0) written = failure(temporary, errno);
  // Each step runs only while the earlier ones succeeded, so the first error is the one reported;
  // close is called even after a failed write.
  if (::close(fd) != 0 && written) written = failure(temporary, errno);
  // rename swaps the target in one step, and a symlink at the target is itself replaced, not
  // followed.
  if (written && ::rename(nativeTemporary.constData(), QFile::encodeName(path).constData()) != 0) {
    written = failure(path, errno);
  }
  if (!written) ::unlink(nativeTemporary.constData());
  return written;
}

std::expected<QString, QString> writePrivateTempFile(const QString& name,
                                                     const QByteArray& content) {
  const auto directory = []() -> std::expected<QString, QString> {
    if (auto runtime = runtimeDirectory()) return *runtime;
    return temporaryDirectory();
  }();
  if (!directory) return std::unexpected(directory.error());
  const QString path = *directory + QLatin1Char('/') + name;
  const auto written = replaceFilePrivately(path, content);
  if (!written) return std::unexpected(written.error());
  return path;
}
