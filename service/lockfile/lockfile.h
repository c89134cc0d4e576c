#pragma once

#include <filesystem>
#include <functional>

#include "base/error.h"

namespace orvane::lockfile {

// An advisory exclusive lock on a file (flock), shared by every process that
// locks the same path. It is what keeps two processes from ever signing with
// the same request counter.
class FileLock {
 public:
  using Unlock = std::function<void()>;

  explicit FileLock(std::filesystem::path path) : path_(std::move(path)) {}

  // Waits as long as needed for the lock; the returned function releases it
  // and must be called exactly once. Each call opens its own descriptor, so
  // a second Lock in the same thread waits for the first: callers serialize
  // in-process users with their own mutex before taking it.
  base::Result<Unlock> Lock() const;

  const std::filesystem::path& path() const { return path_; }

 private:
  const std::filesystem::path path_;
};

}  // namespace orvane::lockfile
