/*
 * Takes an exclusive flock on the path, first creating missing parent directories (0700) and the
 * file (0600), and returns a closure that unlocks and closes the descriptor.
 */
#include "lockfile/lockfile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "base/file.h"

namespace orvane::lockfile {

base::Result<FileLock::Unlock> FileLock::Lock() const {
  if (path_.has_parent_path()) {
    if (auto made = base::MakeDirs(path_.parent_path(), 0700); !made)
      return base::fail(made.error());
  }
  int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return base::fail(base::systemError("lockfile: open " + path_.string(), errno));
  // EINTR restarts the wait; any other failure closes the descriptor before returning.
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    int err = errno;
    ::close(fd);
    return base::fail(base::systemError("lockfile: flock " + path_.string(), err));
  }
  return Unlock([fd] {
    ::flock(fd, LOCK_UN);
    ::close(fd);
  });
}

}  // namespace orvane::lockfile
