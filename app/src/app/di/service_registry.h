#pragma once

#include <QObject>
#include <memory>

#include "app/router/app_router.h"
#include "core/analytics/analytics_service.h"
#include "core/utils/clock.h"
#include "features/account/presentation/account_cubit.h"
#include "features/auth/presentation/auth_holders.h"
#include "features/home/presentation/home_cubit.h"
#include "features/onboarding/presentation/onboarding_holders.h"
#include "features/onboarding/presentation/splash_cubit.h"
#include "features/servers/presentation/server_picker.h"
#include "features/servers/presentation/servers_holders.h"
#include "features/settings/presentation/settings_holders.h"
#include "shared/data/analytics/measurement_protocol_settings.h"
#include "shared/data/auth/firebase_auth_rest_client.h"
#include "shared/data/repositories/app_info_repository_impl.h"
#include "shared/data/repositories/app_state_repository_impl.h"
#include "shared/data/repositories/diagnostics_repository_impl.h"
#include "shared/data/repositories/vpn_settings_repository_impl.h"
#include "shared/data/services/external_links_impl.h"
#include "shared/data/services/preferences_service.h"
#include "shared/data/services/secure_storage_service.h"
#include "shared/data/session/cloud_functions_client.h"
#include "shared/data/vpn2/vpn2_servers_repository.h"
#include "shared/data/vpn2/vpn2_tunnel_service.h"
#include "shared/data/vpn2/vpn2_vpn_repository.h"
#include "shared/domain/legal_links.h"
#include "shared/domain/session_repository.h"
#include "shared/notifications/connection_notifier.h"
#include "shared/notifications/desktop_notifications.h"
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
  // The service's socket, the user's preferences and the identity platform.
  ServiceRegistry();
  // Another way to the service and a preferences file at `preferencesPath`: the screens'
  // tests run on these.
  ServiceRegistry(std::unique_ptr<VpnPlatform> platform, const QString& preferencesPath);
  // As above, with another account and legal pages as well: the sign-in screens' tests; and
  // another log export: the settings screen's tests.
  ServiceRegistry(std::unique_ptr<VpnPlatform> platform, const QString& preferencesPath,
                  std::unique_ptr<SessionRepository> session, std::unique_ptr<LegalLinks> legal,
                  std::unique_ptr<DiagnosticsRepository> diagnostics = nullptr);

  // The "analytics" step of start-up: from now on events go to the collector (once the user
  // has consented). Before it they were dropped.
  void startAnalytics();
  // Where startAnalytics sends: the build's collector unless another is set before it.
  void useAnalyticsCollector(MeasurementProtocolSettings collector);

  // Lets the engine's singletons find this registry.
  void attachTo(QQmlEngine& engine);
  static ServiceRegistry& of(QQmlEngine& engine);

  PreferencesService& preferences() { return preferences_; }
  AnalyticsService& analytics() { return analytics_; }
  VpnRepository& vpnRepository() { return vpnRepository_; }
  VpnConnectionCubit& connection() { return connection_; }
  VpnSettingsRepository& vpnSettings() { return vpnSettings_; }
  ServersHolders& serversHolders() { return serversHolders_; }
  ServerPicker& serverPicker() { return serverPicker_; }
  HomeCubit& home() { return home_; }
  AppRouter& router() { return router_; }
  SplashCubit& splash() { return splash_; }
  AppStateRepository& appState() { return appState_; }
  SessionRepository& session() { return *session_; }
  AccountCubit& account() { return account_; }
  AuthHolders& authHolders() { return authHolders_; }
  OnboardingHolders& onboardingHolders() { return onboardingHolders_; }
  AppInfoRepository& appInfo() { return appInfo_; }
  DiagnosticsRepository& diagnostics() { return *diagnostics_; }
  SettingsHolders& settingsHolders() { return settingsHolders_; }

  // A sign-in link handed to the app from outside: opened once start-up is done, or ignored
  // with the reason logged when it is not one.
  void openSignInLink(const QString& link);

 private:
  ServiceRegistry(std::unique_ptr<VpnPlatform> platform, PreferencesService preferences,
                  std::unique_ptr<SessionRepository> session, std::unique_ptr<LegalLinks> legal,
                  std::unique_ptr<DiagnosticsRepository> diagnostics);

  SystemClock clock_;
  std::unique_ptr<VpnPlatform> platform_;
  PreferencesService preferences_;
  AnalyticsService analytics_;
  MeasurementProtocolSettings analyticsCollector_ = MeasurementProtocolSettings::fromBuild();
  Vpn2TunnelService tunnel_;
  Vpn2ServersRepository serversRepository_;
  Vpn2VpnRepository vpnRepository_;
  VpnSettingsRepositoryImpl vpnSettings_;
  VpnConnectionCubit connection_;
  DesktopNotifications desktopNotifications_;
  ConnectionNotifier connectionNotifier_;
  ServersHolders serversHolders_;
  ServerPicker serverPicker_;
  HomeCubit home_;
  AppRouter router_;
  SplashCubit splash_;
  AppStateRepositoryImpl appState_;
  ExternalLinksImpl externalLinks_;
  AppInfoRepositoryImpl appInfo_;
  std::unique_ptr<DiagnosticsRepository> diagnostics_;
  std::unique_ptr<LegalLinks> legal_;
  // The account on the identity platform; the first three stay empty when a session is given.
  std::unique_ptr<SecureStorageService> secureStorage_;
  std::unique_ptr<FirebaseAuthRestClient> identity_;
  std::unique_ptr<CloudFunctionsClient> cloudFunctions_;
  std::unique_ptr<SessionRepository> session_;
  AccountCubit account_;
  AuthHolders authHolders_;
  SettingsHolders settingsHolders_;
  OnboardingHolders onboardingHolders_;
};
