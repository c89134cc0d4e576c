#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "base/context.h"
#include "base/error.h"
#include "cmd/orvanesvc/ipc.h"
#include "cmd/orvanesvc/log.h"
#include "cmd/orvanesvc/net_linux.h"
#include "cmd/orvanesvc/netwatch.h"
#include "cmd/orvanesvc/wishes.h"
#include "core/engine.h"

namespace orvane::svc {

// Where the host keeps its files; the service uses the fixed platform paths.
struct hostPaths {
  std::string logDir;
  std::string stateDir;
  std::string socketDir;
  std::string socketPath;
};
hostPaths platformPaths();

// The service process: its log, the engine, network control and the control
// socket, plus the two pieces of per-connection state the engine does not own.
class host {
 public:
  static base::Result<std::unique_ptr<host>> newHost();
  ~host();

  void start();
  void stop(const std::string& reason);

  // Runs one connect through the engine; blocks until it ends.
  base::Status connect(core::Request request);
  // Stops the session and cancels a connect in progress.
  void disconnect(const std::string& reason);
  void wake();
  // Every 5 seconds, treats a wall-clock jump of more than 30 seconds as a
  // wake, until `stopped` is cancelled.
  void watchClock(const base::Context& stopped);

  // Records the wish for the current or next tunnel and applies it.
  base::Status setKillSwitch(bool on);
  bool killSwitchOn() const { return wishes_.killSwitchOn(); }
  // Whether the current or last stop was asked for by a caller rather than
  // caused by a failing tunnel.
  bool stoppedByPerson() const { return wishes_.stoppedByPerson(); }

  template <class... Args>
  void logf(logx::Level level, std::string_view format, const Args&... args) {
    logger_.logf(level, format, args...);
  }

  const logx::Logger& logger() const { return logger_; }
  core::Engine& engine() { return *engine_; }
  fileLog& log() { return log_; }
  network& net() { return net_; }

 private:
  host(hostPaths paths);

  const hostPaths paths_;
  fileLog log_;
  const logx::Logger logger_;
  // The kill-switch wish, the stop's cause and the connects in flight;
  // network control follows them.
  callerWishes wishes_;
  std::unique_ptr<core::Engine> engine_;
  network net_;
  // Reports the uplink to the engine, so it goes before the engine.
  std::unique_ptr<netwatch> watch_;
  std::unique_ptr<server> ipc_;
  // Uploads what the previous run left; a stop cuts it short.
  base::Context startupFlushCtx_ = base::Context::background().withCancel();
  std::jthread startupFlush_;
};

// The wall-clock gap between two clock-watch ticks when it counts as a wake
// (more than 30 seconds forward).
std::optional<std::chrono::seconds> wakeGap(std::chrono::system_clock::time_point previous,
                                            std::chrono::system_clock::time_point now);

// Whole seconds in the compact form "40s", "1m5s", "2h0m0s".
std::string compactDuration(std::chrono::seconds d);

}  // namespace orvane::svc
