#pragma once

#include <QObject>

#include "core/utils/clock.h"
#include "features/servers/presentation/servers_cubit.h"
#include "shared/data/repositories/vpn_settings_repository_impl.h"
#include "shared/data/services/preferences_service.h"
#include "shared/data/vpn2/vpn2_servers_repository.h"
#include "shared/data/vpn2/vpn2_tunnel_service.h"
#include "shared/data/vpn2/vpn2_vpn_repository.h"
#include "shared/vpn/vpn_connection_cubit.h"
#include "vpn_client/linux_vpn_platform.h"

class QQmlEngine;

// The composition root: the one place that creates the app's services and holders, each
// given what it needs by reference. `main` owns it, after the application object and before
// the QML engine, so it dies after every screen and before the event loop's objects.
// Members are built in the order listed and die in reverse, so nothing outlives what it uses.
class ServiceRegistry : public QObject {
  Q_OBJECT

 public:
  ServiceRegistry();

  // Lets the engine's singletons find this registry.
  void attachTo(QQmlEngine& engine);
  static ServiceRegistry& of(QQmlEngine& engine);

  // Adopts a tunnel that is already running, in the background.
  void start();

  VpnConnectionCubit& connection() { return connection_; }
  ServersCubit& servers() { return servers_; }

 private:
  SystemClock clock_;
  LinuxVpnPlatform platform_;
  PreferencesService preferences_;
  Vpn2TunnelService tunnel_;
  Vpn2ServersRepository serversRepository_;
  Vpn2VpnRepository vpnRepository_;
  VpnSettingsRepositoryImpl vpnSettings_;
  VpnConnectionCubit connection_;
  ServersCubit servers_;
};
