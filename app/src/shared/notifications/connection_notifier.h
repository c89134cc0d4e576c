#pragma once

#include <QObject>

#include "shared/domain/vpn_settings_repository.h"
#include "shared/notifications/connection_notice.h"
#include "shared/notifications/desktop_notifications.h"
#include "shared/vpn/vpn_connection_cubit.h"

// Tells the desktop when the tunnel comes up, is stopped, drops or fails to start, while the
// user's "notifications" setting is on. Follows the connection for as long as it lives;
// the registry keeps both.
class ConnectionNotifier : public QObject {
  Q_OBJECT

 public:
  ConnectionNotifier(VpnConnectionCubit& connection, VpnSettingsRepository& settings,
                     DesktopNotifications& desktop);

 private:
  void onState();

  VpnConnectionCubit& connection_;
  VpnSettingsRepository& settings_;
  DesktopNotifications& desktop_;
  VpnStates::Status before_;
  StopIntent intent_ = StopIntent::none;
};
