/*
 * Appends timestamped entries to one log file, moves it aside to a single ".1" file once it grows
 * past kRotateAbove, and reads back the newest bytes across both files. Entries are written only
 * between a successful open and close. One mutex serializes writing, rotation and tail reads, so a
 * tail read never runs in the middle of a rotation.
 */
#include "cmd/orvanesvc/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <ctime>

#include <fmt/format.h>

namespace orvane::svc {

namespace {

// UTC with milliseconds, e.g. 2026-12-15T02:08:16.123Z, from the system clock.
std::string timestamp() {
  auto now = std::chrono::system_clock::now();
  // The modulo keeps only the part of a second that to_time_t drops; for example, 1234567 ms since
  // the epoch gives ".567".
  auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm utc{};
  ::gmtime_r(&seconds, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
  return fmt::format("{}.{:03}Z", text, millis);
}

// Levels outside 0..3 are written with an empty level text.
std::string_view entryLevel(logx::Level level) {
  return level >= logx::kDebug && level <= logx::kError ? logx::LevelText(level) : "";
}

// The last `max` bytes of a file as it is when opened; nothing on error.
std::string lastBytes(const std::filesystem::path& path, std::int64_t max) {
  base::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st{};
  // The file is opened before max is checked, and a max of zero or below returns nothing, just as
  // an open or fstat failure does.
  if (!fd || ::fstat(fd.get(), &st) != 0 || max <= 0) return {};
  // For a 3 MiB file and a max of 1 MiB, reading starts at 2 MiB; a file smaller than max is read
  // whole from offset 0.
  std::int64_t start = st.st_size > max ? st.st_size - max : 0;
  std::string out(static_cast<size_t>(st.st_size - start), '\0');
  size_t got = 0;
  while (got < out.size()) {
    ssize_t n = ::pread(fd.get(), out.data() + got, out.size() - got, start + static_cast<off_t>(got));
    // An error or end of file stops the loop early, and the resize below keeps only the bytes
    // actually read.
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  out.resize(got);
  return out;
}

std::filesystem::path rotatedPath(const std::filesystem::path& path) {
  return path.string() + ".1";
}

}  // namespace

base::Status fileLog::open() {
  std::lock_guard lock(mu_);
  auto opened = openLocked();
  // active_ follows the result, so after a failed open line writes nothing.
  active_ = static_cast<bool>(opened);
  return opened;
}

base::Status fileLog::openLocked() {
  base::Fd fd(::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
  if (!fd) return base::fail(base::systemError("open " + path_.string(), errno));
  struct stat st{};
  // size_ starts at the existing length, because appending continues the old file and rotation
  // must count its bytes.
  size_ = ::fstat(fd.get(), &st) == 0 ? st.st_size : 0;
  file_ = std::move(fd);
  return {};
}

void fileLog::line(logx::Level level, std::string_view message) {
  std::lock_guard lock(mu_);
  if (!active_) return;
  // Rotation happens on the first entry after size_ has passed the limit, so the moved file is at
  // most one entry larger than kRotateAbove; unlinking ".1" first keeps only one older file.
  if (file_ && size_ > kRotateAbove) {
    file_.reset();
    ::unlink(rotatedPath(path_).c_str());
    ::rename(path_.c_str(), rotatedPath(path_).c_str());
  }
  // A re-open that failed (no file handles left, the directory gone) is
  // tried again by every later entry until it succeeds.
  if (!file_ && !openLocked()) return;
  auto entry = fmt::format("{} GGG -> vpn2[svc] {} {}\n", timestamp(), entryLevel(level), message);
  ssize_t n = ::write(file_.get(), entry.data(), entry.size());
  // Only bytes actually written are counted, so a failed write does not move size_ toward
  // rotation.
  if (n > 0) size_ += n;
}

std::string fileLog::tail(std::int64_t max) {
  std::lock_guard lock(mu_);
  auto current = lastBytes(path_, max);
  // missing is how far the current file falls short of max; for a 1 MiB current file and a max of
  // 2 MiB, the last 1 MiB of the rotated file is put in front of it.
  auto missing = max - static_cast<std::int64_t>(current.size());
  if (missing <= 0) return current;
  return lastBytes(rotatedPath(path_), missing) + current;
}

void fileLog::close() {
  std::lock_guard lock(mu_);
  active_ = false;
  file_.reset();
}

logx::Logger fileLog::logger() {
  // The Logger captures this, so it must not be called after the fileLog is destroyed.
  return logx::Logger([this](logx::Level level, std::string_view message) { line(level, message); });
}

}  // namespace orvane::svc
