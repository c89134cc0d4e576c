#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/encoding.h"
#include "base/error.h"
#include "identity/secret_store.h"
#include "ladder/knock.h"
#include "logx/logx.h"
#include "wireguard/tun.h"

namespace orvane::core {

// Marks and hooks for the WireGuard sockets the engine opens.
using SocketHooks = ladder::SocketHooks;

// What the tunnel interface is made with: the grant's tunnel address, its
// DNS servers and the MTU.
struct TunSettings {
  std::string Address;
  std::vector<std::string> DNS;
  int MTU = 0;
};

// What the platform warmed up for a catalog's addresses.
struct ResolveReport {
  std::string Outcome;
  std::int64_t Millis = 0;
  std::int64_t Addresses = 0;
  std::int64_t Synthesized = 0;
  std::int64_t Failed = 0;
  std::string NetType;
  std::string Why;
};

// Platform hooks; each one may be absent.
struct Hooks {
  // Creates the tunnel interface; without it no tunnel can start.
  std::function<base::Result<std::shared_ptr<wireguard::TunDevice>>(const TunSettings&)> OpenTUN;
  SocketHooks Sockets;
  // Applied to every socket the engine dials itself (network, address, fd).
  std::function<base::Status(const std::string&, const std::string&, int)> Control;
  // Rewrites a literal host:port before it is dialled or knocked.
  std::function<std::string(const std::string&)> Resolve;
  std::function<std::pair<ResolveReport, bool>(const std::vector<std::string>&)> PrepareResolve;
  // Process footprint and available memory, in bytes.
  std::function<std::pair<std::uint64_t, std::uint64_t>()> Memory;
};

// How long a planned switch off a leaving node waits before it moves.
struct SwitchTimings {
  // The random wait that spreads a node's clients is below this.
  std::chrono::milliseconds Spread{120000};
  // The tunnel is quiet when it carried little during one sample.
  std::chrono::milliseconds QuietSample{10000};
  std::chrono::milliseconds QuietLimit{600000};
};

// The pace of a connected session's housekeeping.
struct SupervisionTimings {
  // The minute work's period; every fifth one uploads telemetry and checks
  // the catalog.
  std::chrono::milliseconds Minute{60000};
};

struct Config {
  std::string StateDir;
  std::string NetworkID;
  std::string APIBase;
  std::vector<std::string> TrustRoots;  // Ed25519 public keys, standard base64
  std::string Platform;
  std::string AppVersion;
  std::string OSVersion;
  std::string Build;
  base::Bytes TenantKey;  // 64-byte Ed25519 private key, or empty
  std::shared_ptr<identity::SecretStore> Secrets;
  core::Hooks Hooks;
  SwitchTimings Switch;
  SupervisionTimings Supervision;
  logx::Logger Log;
};

}  // namespace orvane::core
