#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/printf.h>

namespace orvane::logx {

// 0 debug, 1 info, 2 warn, 3 error.
using Level = int;
inline constexpr Level kDebug = 0;
inline constexpr Level kInfo = 1;
inline constexpr Level kWarn = 2;
inline constexpr Level kError = 3;

// "debug", "info", "warn", "error", or "?" for any other value.
std::string_view LevelText(Level level);

// The one logging function of the service. An empty Logger drops every line,
// so components never have to check whether they were given one.
class Logger {
 public:
  using Sink = std::function<void(Level, std::string_view)>;

  Logger() = default;
  explicit Logger(Sink sink) : sink_(std::move(sink)) {}

  void operator()(Level level, std::string_view message) const {
    if (sink_) sink_(level, message);
  }
  explicit operator bool() const { return static_cast<bool>(sink_); }

  // printf-style helpers at each level.
  template <class... Args>
  void Debugf(std::string_view format, const Args&... args) const {
    logf(kDebug, format, args...);
  }
  template <class... Args>
  void Infof(std::string_view format, const Args&... args) const {
    logf(kInfo, format, args...);
  }
  template <class... Args>
  void Warnf(std::string_view format, const Args&... args) const {
    logf(kWarn, format, args...);
  }
  template <class... Args>
  void Errorf(std::string_view format, const Args&... args) const {
    logf(kError, format, args...);
  }
  template <class... Args>
  void logf(Level level, std::string_view format, const Args&... args) const {
    if (sink_) sink_(level, fmt::sprintf(format, args...));
  }

  // A logger that puts "<prefix>: " before every message.
  Logger With(std::string prefix) const;

 private:
  Sink sink_;
};

// The text itself when it has at most 10 bytes, else its first 10 bytes and
// "…": identifiers are logged without being written whole.
std::string Short(std::string_view text);

// Text that callers choose, cut for the log: the text itself when it has at
// most `max` bytes, else at most `max` bytes of it, never splitting a UTF-8
// character, followed by "…".
std::string Cut(std::string_view text, std::size_t max);

// Caller-supplied text made safe for a one-line log entry: line breaks
// become spaces, so nobody can forge an entry.
std::string OneLine(std::string_view text);

// The text in double quotes with quotes, backslashes and control bytes
// escaped, as %q prints it.
std::string Quote(std::string_view text);

// "true" or "false", as log lines print flags.
inline const char* Flag(bool value) { return value ? "true" : "false"; }

}  // namespace orvane::logx
