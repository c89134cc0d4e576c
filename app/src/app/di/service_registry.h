#pragma once

#include <QObject>
#include <memory>

#include "app/router/app_router.h"
#include "core/analytics/analytics_service.h"
#include "core/utils/clock.h"
#include "features/home/presentation/home_cubit.h"
#include "features/servers/presentation/servers_cubit.h"
#include "features/splash/presentation/splash_cubit.h"
#include "shared/data/repositories/vpn_settings_repository_impl.h"
#include "shared/data/services/preferences_service.h"
#include "shared/data/vpn2/vpn2_servers_repository.h"
#include "shared/data/vpn2/vpn2_tunnel_service.h"
#include "shared/data/vpn2/vpn2_vpn_repository.h"
#include "shared/vpn/vpn_connection_cubit.h"
#include "vpn_client/vpn_platform.h"

class QQmlEngine;

// The composition root: the one place that creates the app's services and holders, each
// given what it needs by reference. `main` owns it, after the application object and before
// the QML engine, so it dies after every screen and before the event loop's objects.
// Members are built in the order listed and die in reverse, so nothing outlives what it uses.
class ServiceRegistry : public QObject {
  Q_OBJECT

 public:
  // The service's socket and the user's preferences.
  ServiceRegistry();
  // Another way to the service and a preferences file at `preferencesPath`: the screens'
  // tests run on these.
  ServiceRegistry(std::unique_ptr<VpnPlatform> platform, const QString& preferencesPath);

  // Lets the engine's singletons find this registry.
  void attachTo(QQmlEngine& engine);
  static ServiceRegistry& of(QQmlEngine& engine);

  PreferencesService& preferences() { return preferences_; }
  AnalyticsService& analytics() { return analytics_; }
  VpnRepository& vpnRepository() { return vpnRepository_; }
  VpnConnectionCubit& connection() { return connection_; }
  ServersCubit& servers() { return servers_; }
  HomeCubit& home() { return home_; }
  AppRouter& router() { return router_; }
  SplashCubit& splash() { return splash_; }

 private:
  ServiceRegistry(std::unique_ptr<VpnPlatform> platform, PreferencesService preferences);

  SystemClock clock_;
  std::unique_ptr<VpnPlatform> platform_;
  PreferencesService preferences_;
  AnalyticsService analytics_;
  Vpn2TunnelService tunnel_;
  Vpn2ServersRepository serversRepository_;
  Vpn2VpnRepository vpnRepository_;
  VpnSettingsRepositoryImpl vpnSettings_;
  VpnConnectionCubit connection_;
  ServersCubit servers_;
  HomeCubit home_;
  AppRouter router_;
  SplashCubit splash_;
};
