#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>

#include "core/analytics/analytics_tracker.h"
#include "core/state/state_holder.h"
#include "features/settings/presentation/settings_state.h"
#include "shared/domain/app_info_repository.h"
#include "shared/domain/diagnostics_repository.h"
#include "shared/domain/legal_links.h"
#include "shared/domain/vpn_repository.h"
#include "shared/domain/vpn_settings_repository.h"

// The settings screen's holder: the switches, the log export and the product website. A
// change is shown at once and then stored; the kill switch is also applied to the tunnel
// service right away. Work that ends after the holder closed is not published.
class SettingsCubit : public StateHolder {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by SettingsHolders for each screen")
  Q_PROPERTY(SettingsState state READ state NOTIFY stateChanged)

 public:
  SettingsCubit(VpnSettingsRepository& settings, VpnRepository& vpn,
                DiagnosticsRepository& diagnostics, AppInfoRepository& appInfo, LegalLinks& legal,
                AnalyticsTracker& analytics);
  ~SettingsCubit() override;

  const SettingsState& state() const { return state_; }
  QVariant stateValue() const override { return QVariant::fromValue(state_); }

  // Reads the stored settings (again, e.g. after the protocol chooser closed), then the
  // version when it is not known yet.
  Q_INVOKABLE void onInit();
  Q_INVOKABLE void setKillSwitch(bool on);
  Q_INVOKABLE void setAutoConnect(bool on);
  Q_INVOKABLE void setNotifications(bool on);
  // Ignored while an export runs.
  Q_INVOKABLE void shareLogs();
  Q_INVOKABLE void shareApp();
  Q_INVOKABLE void killSwitchFailureShown();
  Q_INVOKABLE void shareLogsFailureShown();
  // From now on nothing is published.
  void close();

 signals:
  void stateChanged();

 private:
  // Shows `next` and stores it; `name` and `isOn` describe the one switch that changed.
  void changeSwitch(const QString& name, bool isOn, VpnSettings next);
  void publish(SettingsState next);

  VpnSettingsRepository& settings_;
  VpnRepository& vpn_;
  DiagnosticsRepository& diagnostics_;
  AppInfoRepository& appInfo_;
  LegalLinks& legal_;
  AnalyticsTracker& analytics_;
  SettingsState state_;
  bool closed_ = false;
};
