#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "cmd/orvanesvc/host_programs.h"
#include "logx/logx.h"

namespace orvane::svc {

// The first line of the resolver file while the tunnel owns it.
inline constexpr std::string_view kResolverMarker =
    "# Orvane VPN: restored when the tunnel goes down\n";

// One tunnel's change to the host's resolver. Desktops differ in who owns
// it, so the change goes through the first mechanism that takes it and the
// undo goes through the same one. A resolver file it replaces is also kept in
// `backupFile` (when given) until the undo, so that a crash does not leave
// the host asking a resolver it can only reach through a dead tunnel.
class dnsConfig {
 public:
  dnsConfig(const hostPrograms& programs, logx::Logger log, std::filesystem::path backupFile = {})
      : programs_(programs), log_(std::move(log)), backupFile_(std::move(backupFile)) {}

  // At start: undoes what a run that ended without its undo left behind.
  static void recover(const hostPrograms& programs, const logx::Logger& log,
                      const std::filesystem::path& backupFile);

  // Points the resolver at the servers; entries that are not IP addresses
  // are dropped with a warning. An empty list changes nothing.
  base::Status set(const std::vector<std::string>& servers);
  // Undoes what `set` did; never fails.
  void restore();

  // "none", "resolved", "resolvconf" or "file".
  const std::string& via() const { return via_; }
  // The servers in use: the given ones that are IP addresses.
  const std::vector<std::string>& servers() const { return servers_; }

 private:
  const hostPrograms& programs_;
  const logx::Logger log_;
  const std::filesystem::path backupFile_;
  std::vector<std::string> servers_;
  std::string via_ = "none";
  std::optional<std::string> backup_;  // the resolver file before "file" replaced it
};

}  // namespace orvane::svc
