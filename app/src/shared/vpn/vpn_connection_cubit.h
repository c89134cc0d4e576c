#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>

#include "shared/domain/servers_repository.h"
#include "shared/domain/vpn_repository.h"
#include "shared/domain/vpn_settings_repository.h"
#include "shared/vpn/vpn_connection_state.h"

class QJSEngine;
class QQmlEngine;

// The connection every screen shows, and the operations on it. Operations start their work
// and return at once; what comes of them reaches the screens as the next state.
class VpnConnectionCubit : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(VpnConnection)
  QML_SINGLETON
  Q_PROPERTY(VpnConnectionState state READ state NOTIFY stateChanged)

 public:
  VpnConnectionCubit(VpnRepository& vpn, ServersRepository& servers,
                     VpnSettingsRepository& settings);

  static VpnConnectionCubit* create(QQmlEngine* qml, QJSEngine* js);

  const VpnConnectionState& state() const { return state_; }

  // To the location the user chose, or to the fastest one when none is chosen.
  Q_INVOKABLE void connectToSelected();
  Q_INVOKABLE void disconnect();

 signals:
  void stateChanged();

 private:
  void onConnection(const VpnConnection& connection);

  VpnRepository& vpn_;
  ServersRepository& servers_;
  VpnSettingsRepository& settings_;
  VpnConnectionState state_;
};
