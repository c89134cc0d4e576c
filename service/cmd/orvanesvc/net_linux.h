#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "cmd/orvanesvc/dns_config.h"
#include "cmd/orvanesvc/host_programs.h"
#include "core/config.h"
#include "logx/logx.h"
#include "wireguard/tun.h"

namespace orvane::svc {

using core::TunSettings;

// What the kill switch is doing now.
struct killSwitchStatus {
  bool blocking = false;  // the firewall table is installed
  bool holding = false;   // it is installed while no tunnel exists
  bool tunnel = false;    // the tunnel interface is up
};
void to_json(base::Json& j, const killSwitchStatus& s);

// Network control: the tunnel interface, routes, host DNS, the kill-switch
// table and the uplink watch. The kill switch and the uplink watch are not
// in this build yet: their readings are truthfully empty and the kill switch
// refuses to arm.
class network {
 public:
  // With a state directory, a resolver file replaced for a tunnel is also
  // kept there until the tunnel's teardown.
  explicit network(logx::Logger log = {}, const std::filesystem::path& stateDir = {});

  // Called with the reason after the tunnel's device closed and its routes
  // and DNS were undone.
  void onTunnelLost(std::function<void(const std::string&)> lost);

  // Creates and configures the tunnel interface, its routes and DNS; on an
  // error, whatever it did is undone.
  base::Result<std::shared_ptr<wireguard::TunDevice>> openTUN(const TunSettings& settings);
  // Undoes the current tunnel's DNS, routes and interface. Harmless when
  // there is nothing to undo.
  void teardown();
  // Removes the policy rules and table routes, also copies left by crashes.
  void dropRules();
  // At start: removes the interface, rules, routes and DNS change a run
  // that ended without its teardown left behind.
  void clearLeftovers();

  // Starts watching the uplink.
  void watch() {}
  // Reads the uplink again.
  void refresh(const std::string& /*reason*/) {}
  killSwitchStatus status() const;
  base::Status setKillSwitch(bool on);
  // Removes the kill-switch table with the reason.
  void removeKillSwitch(const std::string& /*reason*/) {}
  // Removes the firewall table and the policy rules.
  void close();

 private:
  // Runs once per tunnel, after its device closed.
  void tunClosed();
  base::Status addRoutes(const std::string& family);

  const logx::Logger log_;
  const hostPrograms programs_;
  const std::filesystem::path dnsBackup_;  // empty: the resolver backup lives in memory only

  mutable std::mutex mu_;  // guards the fields below; never held while a program runs
  bool up_ = false;
  std::unique_ptr<dnsConfig> dns_;
  std::function<void(const std::string&)> tunnelLost_;
};

}  // namespace orvane::svc
