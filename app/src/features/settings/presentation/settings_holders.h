#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>

#include "core/analytics/analytics_tracker.h"
#include "features/settings/presentation/protocol_cubit.h"
#include "features/settings/presentation/rate_app_cubit.h"
#include "features/settings/presentation/settings_cubit.h"
#include "shared/domain/app_info_repository.h"
#include "shared/domain/diagnostics_repository.h"
#include "shared/domain/legal_links.h"
#include "shared/domain/vpn_repository.h"
#include "shared/domain/vpn_settings_repository.h"

class QJSEngine;
class QQmlEngine;

// Makes a fresh holder each time the settings screen, the protocol chooser or the rating
// sheet is built. The item passed in owns it, so the holder goes with it.
class SettingsHolders : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON

 public:
  SettingsHolders(VpnSettingsRepository& settings, VpnRepository& vpn,
                  DiagnosticsRepository& diagnostics, AppInfoRepository& appInfo, LegalLinks& legal,
                  AnalyticsTracker& analytics);

  static SettingsHolders* create(QQmlEngine* qml, QJSEngine* js);

  Q_INVOKABLE SettingsCubit* settings(QObject* screen);
  Q_INVOKABLE ProtocolCubit* protocol(QObject* chooser);
  Q_INVOKABLE RateAppCubit* rateApp(QObject* sheet);

 private:
  VpnSettingsRepository& settings_;
  VpnRepository& vpn_;
  DiagnosticsRepository& diagnostics_;
  AppInfoRepository& appInfo_;
  LegalLinks& legal_;
  AnalyticsTracker& analytics_;
};
