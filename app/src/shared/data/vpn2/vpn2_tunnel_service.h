#pragma once

#include <QCoroTask>
#include <QString>
#include <optional>

#include "core/utils/clock.h"
#include "vpn_client/vpn_platform.h"

// The VPN platform with the app's own time limits, plain results instead of errors, and
// one log line per operation. Only connect and disconnect raise. No operation touches the
// service object after its first suspension, so one may be started and left to finish;
// the platform must outlive them.
class Vpn2TunnelService {
 public:
  Vpn2TunnelService(VpnPlatform& platform, Clock& clock);

  // Raises the platform's error kinds; the caller bounds the wait. Nothing is sent when
  // `stillWanted` says no once the service has been found.
  QCoro::Task<> connect(QString country, bool killSwitch, std::function<bool()> stillWanted);
  Vpn2StateStream& states();
  QCoro::Task<std::optional<Vpn2State>> state();
  // Raises only Vpn2ProfileStuck.
  QCoro::Task<> disconnect();
  // On failure, a catalog without countries whose error says why.
  QCoro::Task<Vpn2Catalog> catalog(bool force);
  QCoro::Task<> flush();
  QCoro::Task<> release();
  // Absent on success, else why the kill switch did not change.
  QCoro::Task<std::optional<QString>> applyKillSwitch(bool on);
  QCoro::Task<QString> extensionStatus();
  QCoro::Task<> activateExtension();
  QCoro::Task<> openExtensionSettings();
  QCoro::Task<std::optional<QString>> logPath();

 private:
  VpnPlatform& platform_;
  Clock& clock_;
};
