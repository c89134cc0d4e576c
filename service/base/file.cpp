/*
 * File helpers over raw POSIX calls: recursive directory creation, whole-file replacement through
 * a unique temporary and a rename, and full reads that mark a missing file with the NotFound kind.
 * Reads and writes retry calls cut short by a signal.
 */
#include "base/file.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "base/fd.h"

namespace orvane::base {

namespace {

// Paired with the process id, makes each temporary name distinct across threads and processes.
std::atomic<unsigned long> temporarySequence{0};

Status writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(systemError("write", errno));
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

}  // namespace

Status MakeDirs(const std::filesystem::path& dir, mode_t mode) {
  if (dir.empty()) return {};
  struct stat st{};
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return fail(fmt::format("{} exists and is not a directory", dir.string()));
  }
  // The root is its own parent, which ends the recursion.
  if (dir.has_parent_path() && dir.parent_path() != dir) {
    if (auto up = MakeDirs(dir.parent_path(), mode); !up) return up;
  }
  // EEXIST is tolerated because another writer may have made the directory between the stat and
  // here.
  if (::mkdir(dir.c_str(), mode) != 0 && errno != EEXIST) {
    return fail(systemError("mkdir " + dir.string(), errno));
  }
  return {};
}

Status WriteFileAtomic(const std::filesystem::path& path, std::string_view bytes, mode_t mode) {
  if (auto dir = MakeDirs(path.parent_path(), 0700); !dir) return dir;
  auto temporary = fmt::format("{}.tmp{}-{}", path.string(), ::getpid(), ++temporarySequence);
  // O_EXCL fails rather than reuse an existing file under the temporary name, and O_NOFOLLOW
  // refuses a symbolic link there.
  Fd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode));
  if (!fd) return fail(systemError("create " + temporary, errno));
  auto written = writeAll(fd.get(), bytes);
  // open applies the umask to the mode, so fchmod sets it exactly; the test expecting 0640 relies
  // on this.
  if (written && ::fchmod(fd.get(), mode) != 0) written = fail(systemError("chmod", errno));
  if (written && ::fsync(fd.get()) != 0) written = fail(systemError("fsync", errno));
  fd.reset();
  if (written && ::rename(temporary.c_str(), path.c_str()) != 0) {
    written = fail(systemError("rename to " + path.string(), errno));
  }
  // After any failure the temporary is unlinked, so a failed write leaves no stray file.
  if (!written) ::unlink(temporary.c_str());
  return written;
}

Result<std::string> ReadFile(const std::filesystem::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) {
    // errno is saved first because building the message may call functions that overwrite it.
    int err = errno;
    auto e = systemError("open " + path.string(), err);
    if (err == ENOENT) return fail(Error::of(NotFound{}, e.text()));
    return fail(e);
  }
  std::string content;
  char buffer[16384];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(systemError("read " + path.string(), errno));
    }
    if (n == 0) break;
    content.append(buffer, static_cast<size_t>(n));
  }
  return content;
}

}  // namespace orvane::base
