#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "logx/logx.h"
#include "wg/tap.h"
#include "wireguard/bind.h"
#include "wireguard/crypto.h"
#include "wireguard/device.h"

namespace orvane::wg {

using Key = wireguard::Key;
using Wall = std::chrono::system_clock;

struct UpConfig {
  Key PrivateKey{};
  Key NodePublicKey{};
  std::string Endpoint;  // host:port of the node or of a bridge's local end
  int KeepaliveSec = 0;
  std::uint32_t Fwmark = 0;                               // 0 = none
  std::shared_ptr<wireguard::Bind> Bind;                  // none = a new UDP bind
  std::function<base::Status(wireguard::Bind&)> Protect;  // keeps the sockets out of the tunnel
  bool NoRoaming = false;
};

struct Stats {
  Wall::time_point LastHandshake{};  // the epoch when the device reports none
  std::uint64_t RxBytes = 0;
  std::uint64_t TxBytes = 0;
};

// The configuration texts the tunnel sends, kept apart so each can be read
// (and checked) as a whole.
std::string peerLine(const Key& peer);
std::string keepaliveLine(int keepalive);
std::string upText(const UpConfig& config);
std::string startText(const Key& peer, int keepalive);
std::string setEndpointText(const Key& peer, const std::string& endpoint);
std::string replacePeerText(const std::string& endpoint, const Key& peer, int keepalive);
// Reads the statistics of the one peer out of a "get" text.
Stats parseStats(std::string_view text);

// One WireGuard device with exactly one peer (the VPN node) on the TUN
// device it is given, with the packet tap between the two.
class Tunnel {
 public:
  // Every failure closes what it created; the TUN device belongs to the
  // tunnel from this call on.
  static base::Result<std::unique_ptr<Tunnel>> Up(std::shared_ptr<wireguard::TunDevice> tun,
                                                  logx::Logger log, UpConfig config);
  ~Tunnel();
  Tunnel(const Tunnel&) = delete;
  Tunnel& operator=(const Tunnel&) = delete;

  std::string Endpoint() const;
  base::Status SetEndpoint(const std::string& endpoint);
  // With the same key the device keeps the replay guard on the node's
  // initiations; sessions and counters start afresh either way.
  base::Status ReplacePeer(const std::string& endpoint, const Key& peer);
  // A fresh handshake with the same node at its current endpoint: the
  // session keys go, the peer (its counters and the replay guard on the
  // node's initiations) stays.
  base::Status Rehandshake();
  // After a network change: new sockets, the endpoint again, keepalives.
  base::Status Kick();
  wg::Stats Stats() const;
  // Whether a handshake newer than `since` (less a second) shows up before
  // the context ends; looks every 50 ms.
  bool WaitHandshake(const base::Context& ctx, Wall::time_point since) const;
  // WaitHandshake in rounds of `interval`, restarting the handshake between
  // rounds, until the context ends.
  bool AwaitHandshake(const base::Context& ctx, Wall::time_point since,
                      std::chrono::steady_clock::duration interval);
  // Sends a DNS query and an ICMP echo to `dns` through the tunnel as if
  // from `tunnelIp`: 0 when DNS answered, 2 when only echo replies came
  // back, 1 when nothing did within `limit`.
  int Probe(const base::Context& ctx, const std::string& tunnelIp, const std::string& dns,
            std::chrono::steady_clock::duration limit);
  void Close();

 private:
  Tunnel(std::unique_ptr<wireguard::Device> dev, std::shared_ptr<tap> tap,
         std::shared_ptr<wireguard::Bind> bind, logx::Logger log, const UpConfig& config);
  base::Status replacePeerLocked(const std::string& endpoint, const Key& peer);

  const std::unique_ptr<wireguard::Device> dev_;
  const std::shared_ptr<wg::tap> tap_;
  const std::shared_ptr<wireguard::Bind> bind_;
  const logx::Logger log_;
  mutable std::mutex mu_;  // serialises configuration changes; guards peer_ and endpoint_
  Key peer_;
  std::string endpoint_;
  const int keepalive_;
  std::once_flag closed_;
};

}  // namespace orvane::wg
