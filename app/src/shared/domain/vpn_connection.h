#pragma once

#include <QDateTime>
#include <optional>

#include "core/result/failure.h"
#include "core/utils/broadcaster.h"
#include "shared/domain/vpn_server.h"

enum class VpnStatus { disconnected, connecting, connected, disconnecting, failed };

QString vpnStatusName(VpnStatus status);

// Traffic rates in megabits per second; absent when not measured.
struct TrafficStats {
  std::optional<double> downloadMbps;
  std::optional<double> uploadMbps;

  bool operator==(const TrafficStats&) const = default;
};

// The app's view of the tunnel. The default value is the disconnected one.
struct VpnConnection {
  VpnStatus status = VpnStatus::disconnected;
  std::optional<VpnServer> server;
  std::optional<QDateTime> connectedAt;  // local time the current tunnel came up
  TrafficStats stats;
  std::optional<Failure> failure;  // only with status failed

  bool operator==(const VpnConnection&) const = default;
};

// Every published connection, to any number of listeners, each in a later turn of the
// event loop.
using VpnConnectionStream = Broadcaster<VpnConnection>;
