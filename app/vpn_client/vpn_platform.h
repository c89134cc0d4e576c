#pragma once

#include <QCoroTask>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "vpn_client/vpn2_catalog.h"
#include "vpn_client/vpn2_state.h"
#include "vpn_client/vpn2_state_stream.h"

// The app's door to the tunnel provider. The composition root owns the one instance and
// hands it on by reference. Operations raise the error kinds of vpn_platform_errors.h.
// Where an operation takes a `limit`, the platform gives up its own call after that long
// (or after its own, shorter limit), so a caller's time limit never leaves a call behind.
class VpnPlatform {
 public:
  virtual ~VpnPlatform() = default;

  // Returns once the start has been handed over; the outcome arrives on the state stream.
  // `country` is an upper-case ISO code, or empty for the fastest country. `stillWanted` is
  // asked after the probe, right before the start is handed over; when it says no, nothing
  // is sent and the call returns.
  virtual QCoro::Task<> vpn2Connect(QString country, bool killSwitch,
                                    std::function<bool()> stillWanted) = 0;
  virtual QCoro::Task<> vpn2Disconnect(bool disarm = false,
                                       QString reason = QStringLiteral("user")) = 0;
  virtual QCoro::Task<Vpn2State> vpn2State(std::chrono::milliseconds limit) = 0;
  virtual Vpn2StateStream& vpn2States() = 0;
  // refresh 1: the service refreshes its catalog first; 2: it downloads it whole.
  virtual QCoro::Task<Vpn2Catalog> vpn2Catalog(int refresh, std::chrono::milliseconds limit) = 0;
  // Telemetry records sent, or -1.
  virtual QCoro::Task<int> vpn2Flush(std::chrono::milliseconds limit) = 0;
  virtual QCoro::Task<> vpn2Release(std::chrono::milliseconds limit) = 0;
  // A local file holding the service's log tail.
  virtual QCoro::Task<std::optional<QString>> vpn2LogPath(std::chrono::milliseconds limit) = 0;
  virtual QCoro::Task<QString> vpn2ExtensionStatus() = 0;
  virtual QCoro::Task<QString> vpn2ActivateExtension();
  virtual QCoro::Task<> vpn2OpenExtensionSettings();
  // Absent on success, else why it did not work.
  virtual QCoro::Task<std::optional<QString>> killSwitchArmCurrent();
  virtual QCoro::Task<std::optional<QString>> killSwitchDisarm() = 0;
  virtual QCoro::Task<bool> killSwitchAvailable();
};
