#pragma once

#include <QCoroTask>
#include <QString>
#include <memory>
#include <optional>

#include "vpn_client/vpn2_catalog.h"
#include "vpn_client/vpn2_state.h"
#include "vpn_client/vpn2_state_stream.h"

// The app's door to the tunnel provider. One process-wide instance, installed by the
// platform's registration before any app code asks for it. Operations raise the error
// kinds of vpn_platform_errors.h.
class VpnPlatform {
 public:
  virtual ~VpnPlatform() = default;

  static VpnPlatform& instance();
  static void setInstance(std::unique_ptr<VpnPlatform> platform);

  // Returns once the start has been handed over; the outcome arrives on the state stream.
  // `country` is an upper-case ISO code, or empty for the fastest country.
  virtual QCoro::Task<> vpn2Connect(QString country, bool killSwitch) = 0;
  virtual QCoro::Task<> vpn2Disconnect(bool disarm = false,
                                       QString reason = QStringLiteral("user")) = 0;
  virtual QCoro::Task<Vpn2State> vpn2State() = 0;
  virtual Vpn2StateStream& vpn2States() = 0;
  // refresh 1: the service refreshes its catalog first; 2: it downloads it whole.
  virtual QCoro::Task<Vpn2Catalog> vpn2Catalog(int refresh) = 0;
  // Telemetry records sent, or -1.
  virtual QCoro::Task<int> vpn2Flush() = 0;
  virtual QCoro::Task<> vpn2Release() = 0;
  // A local file holding the service's log tail.
  virtual QCoro::Task<std::optional<QString>> vpn2LogPath() = 0;
  virtual QCoro::Task<QString> vpn2ExtensionStatus() = 0;
  virtual QCoro::Task<QString> vpn2ActivateExtension();
  virtual QCoro::Task<> vpn2OpenExtensionSettings();
  // Absent on success, else why it did not work.
  virtual QCoro::Task<std::optional<QString>> killSwitchArmCurrent();
  virtual QCoro::Task<std::optional<QString>> killSwitchDisarm() = 0;
  virtual QCoro::Task<bool> killSwitchAvailable();
};
