#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>

#include "shared/domain/vpn_settings.h"

// The settings screen: the VPN settings shown, the version text, and the log export's and the
// kill switch's news for the screen. Replaced whole on every change.
class SettingsState {
  Q_GADGET
  QML_VALUE_TYPE(settingsState)
  Q_PROPERTY(bool killSwitch READ killSwitch CONSTANT)
  Q_PROPERTY(bool autoConnect READ autoConnect CONSTANT)
  Q_PROPERTY(bool notifications READ notifications CONSTANT)
  Q_PROPERTY(QString protocolTitle READ protocolTitle CONSTANT)
  Q_PROPERTY(bool isLoaded MEMBER isLoaded CONSTANT)
  Q_PROPERTY(QString appVersion MEMBER appVersion CONSTANT)
  Q_PROPERTY(bool showsShareApp MEMBER showsShareApp CONSTANT)
  Q_PROPERTY(bool isSharingLogs MEMBER isSharingLogs CONSTANT)
  Q_PROPERTY(bool shareLogsFailed MEMBER shareLogsFailed CONSTANT)
  Q_PROPERTY(bool killSwitchFailed MEMBER killSwitchFailed CONSTANT)

 public:
  VpnSettings settings;
  bool isLoaded = false;
  QString appVersion;  // "" until known
  bool showsShareApp = true;
  bool isSharingLogs = false;
  bool shareLogsFailed = false;   // until the screen has shown its popup
  bool killSwitchFailed = false;  // until the screen has shown its popup

  bool killSwitch() const { return settings.killSwitch; }
  bool autoConnect() const { return settings.autoConnect; }
  bool notifications() const { return settings.notifications; }
  QString protocolTitle() const { return vpnProtocolTitle(settings.protocol); }

  bool operator==(const SettingsState&) const = default;
};
