#include "vpn_client/private_temp_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <cerrno>
#include <system_error>

namespace {

QString osError(int error) {
  return QString::fromStdString(std::generic_category().message(error));
}

std::expected<QString, QString> privateDirectory() {
  const QString path = QDir::tempPath() + QStringLiteral("/orvane-vpn-%1").arg(::getuid());
  const QByteArray native = QFile::encodeName(path);
  if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) {
    return std::unexpected(path + QStringLiteral(": ") + osError(errno));
  }
  struct stat info {};
  if (::lstat(native.constData(), &info) != 0) {
    return std::unexpected(path + QStringLiteral(": ") + osError(errno));
  }
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid() || (info.st_mode & 077) != 0) {
    return std::unexpected(path + QStringLiteral(" is not a private directory of this user"));
  }
  return path;
}

}  // namespace

std::expected<QString, QString> writePrivateTempFile(const QString& name,
                                                     const QByteArray& content) {
  const auto directory = privateDirectory();
  if (!directory) return directory;
  const QString path = *directory + QLatin1Char('/') + name;
  const int fd = ::open(QFile::encodeName(path).constData(),
                        O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(path + QStringLiteral(": ") + osError(errno));
  qsizetype written = 0;
  while (written < content.size()) {
    const ssize_t n = ::write(fd, content.constData() + written, content.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      ::close(fd);
      return std::unexpected(path + QStringLiteral(": ") + osError(error));
    }
    written += n;
  }
  if (::close(fd) != 0) return std::unexpected(path + QStringLiteral(": ") + osError(errno));
  return path;
}
