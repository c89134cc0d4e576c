#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/fd.h"
#include "logx/logx.h"

namespace orvane::svc {

// The service log: one line per entry in "vpn2.log", rotated by size into
// one older file ("vpn2.log.1"), whose tail the app fetches for diagnostics.
class fileLog {
 public:
  static constexpr std::int64_t kRotateAbove = 4 * 1024 * 1024;

  explicit fileLog(std::filesystem::path path) : path_(std::move(path)) {}

  base::Status open();
  // Writes one entry; the service's Logger.
  void line(logx::Level level, std::string_view message);
  // The last `max` bytes of the log, reaching into the rotated file when the
  // current one holds fewer.
  std::string tail(std::int64_t max);
  // Later lines are dropped.
  void close();

  logx::Logger logger();

 private:
  base::Status openLocked();

  std::mutex mu_;  // guards every field below, and orders entries, rotation and tail reads
  const std::filesystem::path path_;
  base::Fd file_;  // none before open, after close, or while a re-open fails
  std::int64_t size_ = 0;
  bool active_ = false;  // from a successful open until close
};

}  // namespace orvane::svc
