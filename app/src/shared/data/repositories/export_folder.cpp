/*
 * Makes a fresh private folder for one export and copies files into it by descriptor. create tries
 * suffixed names until mkdir succeeds, opens the new folder without following links and checks it
 * belongs to this user; the object keeps that descriptor, and copyIn creates each file relative to
 * it with exclusive creation, so a later change to what the path points at does not redirect
 * copies.
 */
#include "shared/data/repositories/export_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <system_error>
#include <utility>

namespace {

// Names tried: the plain name, then -2 through -100.
constexpr int kMaxNames = 100;
// Copy buffer size; the buffer lives on copyIn's stack.
constexpr size_t kChunk = 64 * 1024;

std::unexpected<QString> failure(const QString& path, int error) {
  return std::unexpected(path + QStringLiteral(": ") +
                         QString::fromStdString(std::generic_category().message(error)));
}

// Closes a descriptor at the end of a scope.
struct Descriptor {
  int fd;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

// write may take fewer bytes than asked: 4096 taken of 10000 advances the pointer and loops on the
// other 5904. Interrupted calls are retried.
std::expected<void, QString> writeAll(int fd, const char* data, size_t size, const QString& path) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failure(path, errno);
    data += n;
    size -= static_cast<size_t>(n);
  }
  return {};
}

}  // namespace

std::expected<ExportFolder, QString> ExportFolder::create(const QString& parent,
                                                          const QString& name) {
  for (int attempt = 1; attempt <= kMaxNames; ++attempt) {
    const QString path =
        parent + u'/' + (attempt == 1 ? name : name + QStringLiteral("-%1").arg(attempt));
    const QByteArray native = QFile::encodeName(path);
    if (::mkdir(native.constData(), 0700) != 0) {
      // Only a taken name moves on to the next suffix; any other mkdir error ends the search.
      if (errno == EEXIST) continue;
      return failure(path, errno);
    }
    const int fd = ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return failure(path, errno);
    struct stat info {};
    if (::fstat(fd, &info) != 0 || info.st_uid != ::getuid()) {
      ::close(fd);
      return std::unexpected(path + QStringLiteral(": not the folder just made"));
    }
    return ExportFolder(path, fd);
  }
  return std::unexpected(parent + QStringLiteral(": no free name for ") + name);
}

// The moved-from object gets -1 so its destructor closes nothing; move assignment is deleted.
ExportFolder::ExportFolder(ExportFolder&& other) noexcept
    : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)) {}

ExportFolder::~ExportFolder() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<void, QString> ExportFolder::copyIn(const QString& source) {
  const Descriptor in{
      ::open(QFile::encodeName(source).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC)};
  if (in.fd < 0) return failure(source, errno);
  const QString name = QFileInfo(source).fileName();
  const QString target = path_ + u'/' + name;
  const Descriptor out{::openat(fd_, QFile::encodeName(name).constData(),
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)};
  if (out.fd < 0) return failure(target, errno);
  char buffer[kChunk];
  for (;;) {
    const ssize_t n = ::read(in.fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failure(source, errno);
    if (n == 0) break;
    if (auto written = writeAll(out.fd, buffer, static_cast<size_t>(n), target); !written)
      return written;
  }
  // Data is flushed to disk before success is reported; the Descriptors close both files on every
  // return.
  if (::fsync(out.fd) != 0) return failure(target, errno);
  return {};
}
