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
#include "cmd/orvanesvc/killswitch.h"
#include "cmd/orvanesvc/wishes.h"
#include "core/config.h"
#include "logx/logx.h"
#include "wireguard/tun.h"

namespace orvane::svc {

using core::TunSettings;

// What the kill switch is doing now.
struct killSwitchStatus {
  bool blocking = false;  // the firewall table is installed
  bool holding = false;   // it is installed while no tunnel is up
  bool tunnel = false;    // the tunnel interface is up
  bool operator==(const killSwitchStatus&) const = default;
};
void to_json(base::Json& j, const killSwitchStatus& s);

// Network control: the tunnel interface, routes, host DNS and the
// kill-switch table. The uplink is watched apart (netwatch.h).
//
// The kill switch follows the caller's wish (`wishes`): armed with each
// tunnel while wanted, holding when a tunnel dies on its own, removed when
// the wish goes, a caller stops the tunnel, or the service stops. Every
// change to the table, and the whole set-up of a tunnel, is one step under
// ksMu_, so the table, the flags and the wish never disagree for long.
class network {
 public:
  // With a state directory, a resolver file replaced for a tunnel is also
  // kept there until the tunnel's teardown.
  explicit network(callerWishes& wishes, logx::Logger log = {},
                   const std::filesystem::path& stateDir = {});

  // Called with the reason after the tunnel's device closed and its routes
  // and DNS were undone.
  void onTunnelLost(std::function<void(const std::string&)> lost);

  // Creates and configures the tunnel interface, its routes and DNS, and
  // arms the kill switch when it is wanted; on an error, whatever it did is
  // undone except the kill switch, which then holds.
  base::Result<std::shared_ptr<wireguard::TunDevice>> openTUN(const TunSettings& settings);
  // Undoes the current tunnel's DNS, routes and interface. Harmless when
  // there is nothing to undo.
  void teardown();
  // Removes the policy rules and table routes, also copies left by crashes.
  void dropRules();
  // At start: removes the kill-switch table, interface, rules, routes and
  // DNS change a run that ended without its teardown left behind.
  void clearLeftovers();

  killSwitchStatus status() const;
  // Records the wish and applies it: armed over a live tunnel, removed when
  // off; switched on without a tunnel it waits for the next one.
  base::Status setKillSwitch(bool on);
  // A block that holds without a tunnel is removed, with the reason; an
  // armed one over a live tunnel stays.
  void releaseHold(const std::string& reason);
  // Removes the kill-switch table and the policy rules.
  void close();

 private:
  // Runs once per tunnel, after its device closed.
  void tunClosed();
  base::Status addRoutes(const std::string& family);
  // The kill switch's two moves; callers hold ksMu_.
  base::Status block();
  void unblock(const std::string& reason);

  callerWishes& wishes_;
  const logx::Logger log_;
  const hostPrograms programs_;
  const killSwitchTable table_;
  const std::filesystem::path dnsBackup_;  // empty: the resolver backup lives in memory only

  // Serialises the kill switch's changes and tunnel set-ups; held while
  // programs run. Taken before mu_ and before the wishes' own lock, which
  // never meet.
  std::mutex ksMu_;
  mutable std::mutex mu_;  // guards the fields below; never held while a program runs
  bool up_ = false;
  bool blocking_ = false;  // holding is blocking_ without up_
  std::unique_ptr<dnsConfig> dns_;
  std::function<void(const std::string&)> tunnelLost_;
};

}  // namespace orvane::svc
