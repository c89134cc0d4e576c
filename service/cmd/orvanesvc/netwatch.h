#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

#include "base/fd.h"
#include "logx/logx.h"

namespace orvane::svc {

// The host's uplink as last read from its default route.
struct physical {
  std::string dev;                  // empty without a default route
  std::string gateway;              // may be empty
  std::string netType = "unknown";  // "wifi", "wired", "cellular", "other"; "unknown" offline
  bool online = false;              // a default route through a physical interface exists
  bool operator==(const physical&) const = default;
};

// The device and gateway named on the first line of `ip route show default`.
struct defaultRoute {
  std::string dev;
  std::string gateway;
};
defaultRoute parseDefaultRoute(std::string_view output);

// Whether the kernel could have given an interface this name (1 to 15
// bytes, no "/", not "." or "..", no white space), so that it may stand in
// a path under /sys/class/net.
bool validInterfaceName(std::string_view name);

// The uplink a default route gives: offline without a device, through the
// tunnel's own interface, or with a name that is not an interface's; else
// online with the device's kind, told by its entries under `sysClassNet`
// and its name.
physical physicalOf(const defaultRoute& route, const std::filesystem::path& sysClassNet);

// Runs `fire` on a thread of its own once `delay` has passed since the last
// poke; a poke within the delay starts it again, so a burst fires once.
class debouncer {
 public:
  debouncer(std::chrono::steady_clock::duration delay, std::function<void()> fire);
  ~debouncer();
  debouncer(const debouncer&) = delete;
  debouncer& operator=(const debouncer&) = delete;

  void poke();

 private:
  void loop();

  const std::chrono::steady_clock::duration delay_;
  const std::function<void()> fire_;
  // A flag of its own rather than the thread's stop token: ending a stop
  // callback that another thread runs can hang on libstdc++ 12's semaphore.
  std::mutex mu_;  // guards due_ and stopping_
  std::condition_variable changed_;
  std::optional<std::chrono::steady_clock::time_point> due_;
  bool stopping_ = false;
  std::jthread thread_;
};

// The network watch: the kernel's link, address and route events, settled
// for a moment, then the default route read again; a changed uplink is
// reported as (dev + "/" + gateway, type, online), and so is the first
// reading.
class netwatch {
 public:
  using Report = std::function<void(const std::string& key, const std::string& type, bool online)>;
  struct Options {
    std::filesystem::path sysClassNet = "/sys/class/net";
    std::chrono::steady_clock::duration settle = std::chrono::milliseconds(700);
  };

  netwatch(logx::Logger log, Report report, Options options);
  // Stops the listener and the pending refresh.
  ~netwatch();
  netwatch(const netwatch&) = delete;
  netwatch& operator=(const netwatch&) = delete;

  // Starts listening and takes the first reading.
  void watch();
  // Reads the uplink and reports it when it changed; `reason` is for the log.
  void refresh(const std::string& reason);
  physical readPhysical();

 private:
  // Runs until the socket fails or the watch stops.
  void listenNetlink(std::stop_token stop);

  const logx::Logger log_;
  const Report report_;
  const Options options_;

  std::mutex mu_;  // guards the fields below; never held while a program runs or the report is made
  physical phys_;
  bool started_ = false;
  std::string refusedDev_;  // the last device name refused, logged once

  base::Fd wakeListener_;  // an eventfd that ends the listener's wait
  debouncer settle_;
  std::jthread listener_;
};

}  // namespace orvane::svc
