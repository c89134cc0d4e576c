#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <optional>

#include "core/analytics/analytics_tracker.h"
#include "core/state/state_holder.h"
#include "core/utils/clock.h"
#include "shared/domain/servers_repository.h"
#include "shared/domain/vpn_repository.h"
#include "shared/domain/vpn_settings_repository.h"
#include "shared/vpn/vpn_connection_state.h"

class QJSEngine;
class QQmlEngine;

// The connection every screen shows, the location the user picked, and the operations on
// them. Operations start their work and return at once; what comes of them reaches the
// screens as the next state.
class VpnConnectionCubit : public StateHolder {
  Q_OBJECT
  QML_NAMED_ELEMENT(VpnConnection)
  QML_SINGLETON
  Q_PROPERTY(VpnConnectionState state READ state NOTIFY stateChanged)

 public:
  VpnConnectionCubit(VpnRepository& vpn, ServersRepository& servers,
                     VpnSettingsRepository& settings, AnalyticsTracker& analytics, Clock& clock);

  static VpnConnectionCubit* create(QQmlEngine* qml, QJSEngine* js);

  const VpnConnectionState& state() const { return state_; }
  QVariant stateValue() const override { return QVariant::fromValue(state_); }
  const VpnConnection& connection() const { return connection_; }
  // Absent: the fastest location.
  const std::optional<VpnServer>& selectedServer() const { return selected_; }

  // Starts following the tunnel and restores the saved location; once, at start-up.
  QCoro::Task<> onInit();

  // What the dial does: connect when idle or failed, stop when connecting or connected.
  Q_INVOKABLE void toggle();
  // To the selected location, or to the fastest one when none is selected.
  Q_INVOKABLE void connectToSelected();
  Q_INVOKABLE void disconnect();
  Q_INVOKABLE void openExtensionSettings();
  // Chooses a location (absent: the fastest); moves a running or starting tunnel there.
  void selectServer(const std::optional<VpnServer>& server);

 signals:
  void stateChanged();
  // The app itself is stopping the tunnel: the user's stop, or the first half of a move to
  // another location.
  void stopRequested(bool forSwitch);

 private:
  void onConnection(const VpnConnection& connection);
  void dial();
  void afterDial(const Result<>& result, const QString& protocol);
  void publish(VpnConnection connection, std::optional<VpnServer> selected);

  VpnRepository& vpn_;
  ServersRepository& servers_;
  VpnSettingsRepository& settings_;
  AnalyticsTracker& analytics_;
  Clock& clock_;
  QMetaObject::Connection subscription_;
  VpnConnection connection_;
  std::optional<VpnServer> selected_;
  VpnConnectionState state_;
  std::optional<qint64> connectStartedAt_;  // seconds; set from the user's connect until its end
  QString lastProtocol_;
};
