#pragma once

#include <string>

#include "base/error.h"
#include "base/json.h"

namespace orvane::svc {

// What the kill switch is doing now.
struct killSwitchStatus {
  bool blocking = false;  // the firewall table is installed
  bool holding = false;   // it is installed while no tunnel exists
  bool tunnel = false;    // the tunnel interface is up
};
void to_json(base::Json& j, const killSwitchStatus& s);

// Network control: the tunnel interface, routes, host DNS, the kill-switch
// table and the uplink watch. This build installs none of them yet, so every
// reading is truthfully empty and the kill switch refuses to arm.
class network {
 public:
  // Removes leftovers of an earlier run and starts watching the uplink.
  void watch() {}
  // Reads the uplink again.
  void refresh(const std::string& /*reason*/) {}
  killSwitchStatus status() const { return {}; }
  base::Status setKillSwitch(bool on);
  // Removes the kill-switch table with the reason.
  void removeKillSwitch(const std::string& /*reason*/) {}
  // Removes the firewall table and the policy rules.
  void close() {}
};

}  // namespace orvane::svc
