#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "base/json.h"
#include "lockfile/lockfile.h"
#include "logx/logx.h"

namespace orvane::telemetry {

// The most records the file keeps; the oldest go first.
inline constexpr std::size_t kMaxLines = 2000;
// The longest record, in bytes of JSON, that is kept at all.
inline constexpr std::size_t kMaxLineBytes = 16 * 1024;

// Records waiting for upload, one JSON object per line in "telemetry.jsonl"
// in the state directory, so that nothing is lost while the API is away or
// the service restarts. Every operation runs under the file lock on
// "telemetry.lock", which orders threads and processes alike; there is no
// other lock. Lines that are not JSON objects are skipped and vanish at the
// next rewrite.
class Buffer {
 public:
  Buffer(const std::filesystem::path& stateDir, logx::Logger log);

  // Never fails toward the caller: a record that cannot be kept is dropped
  // with a warning. A full buffer drops its oldest line to make room.
  void Append(const base::Json& record);

  // Up to `max` lines, oldest first. Trims the file to the newest kMaxLines
  // and clears unreadable lines out of it. Empty when the lock fails.
  std::vector<std::string> Take(std::size_t max);

  // Deletes the lines equal byte for byte to one of `lines`.
  void Remove(const std::vector<std::string>& lines);

  // The number of readable lines; 0 when the lock fails.
  std::size_t Len();

  const std::filesystem::path& path() const { return path_; }

 private:
  // Runs `work` under the file lock; logs `failure` when it cannot be taken.
  template <class Work>
  void locked(const char* failure, Work&& work);
  void rewrite(const std::vector<std::string>& lines);
  void appendText(const std::string& text);

  const std::filesystem::path path_;
  lockfile::FileLock lock_;
  const logx::Logger log_;
};

}  // namespace orvane::telemetry
