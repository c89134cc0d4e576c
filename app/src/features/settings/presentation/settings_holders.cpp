/*
 * Serves the settings screens' QML with state holders. Each invokable builds a new cubit over the
 * same repositories and tracker, which this object holds by reference. It then passes that cubit,
 * with the QML object given, through ownedByScreen and returns the result.
 */
#include "features/settings/presentation/settings_holders.h"

#include <QQmlEngine>

#include "app/di/service_registry.h"
#include "core/state/owned_by_screen.h"

SettingsHolders::SettingsHolders(VpnSettingsRepository& settings, VpnRepository& vpn,
                                 DiagnosticsRepository& diagnostics, AppInfoRepository& appInfo,
                                 LegalLinks& legal, AnalyticsTracker& analytics)
    : settings_(settings),
      vpn_(vpn),
      diagnostics_(diagnostics),
      appInfo_(appInfo),
      legal_(legal),
      analytics_(analytics) {}

// QML gets the instance kept in the engine's ServiceRegistry rather than a new one, so every QML
// use shares the same references.
SettingsHolders* SettingsHolders::create(QQmlEngine* qml, QJSEngine*) {
  return &ServiceRegistry::of(*qml).settingsHolders();
}

SettingsCubit* SettingsHolders::settings(QObject* screen) {
  return ownedByScreen(screen,
                 new SettingsCubit(settings_, vpn_, diagnostics_, appInfo_, legal_, analytics_));
}

ProtocolCubit* SettingsHolders::protocol(QObject* chooser) {
  return ownedByScreen(chooser, new ProtocolCubit(settings_, analytics_));
}

RateAppCubit* SettingsHolders::rateApp(QObject* sheet) {
  return ownedByScreen(sheet, new RateAppCubit(analytics_));
}
