#pragma once

#include <QCoroTask>
#include <optional>

#include "core/result/result.h"
#include "shared/domain/vpn_connection.h"
#include "shared/domain/vpn_protocol.h"

// The tunnel as the screens and controllers see it.
class VpnRepository {
 public:
  virtual ~VpnRepository() = default;

  virtual VpnConnectionStream& watch() = 0;
  virtual const VpnConnection& current() const = 0;
  // Completes when the tunnel is up or the attempt failed. No server: the fastest country.
  virtual QCoro::Task<Result<>> connect(bool killSwitch, VpnProtocol protocol,
                                        std::optional<VpnServer> server) = 0;
  // Stops the tunnel and cancels any connect in progress.
  virtual QCoro::Task<Result<>> disconnect() = 0;
  virtual QCoro::Task<Result<>> applyKillSwitch(bool on) = 0;
  virtual QCoro::Task<> prepare() = 0;
  // Adopts a tunnel that is already running at start-up.
  virtual QCoro::Task<> restore() = 0;
  virtual QCoro::Task<> releaseAccess() = 0;
  virtual QCoro::Task<std::optional<QString>> holderLogPath() = 0;
  virtual QCoro::Task<> openExtensionSettings() = 0;
};
