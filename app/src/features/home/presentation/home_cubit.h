#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>

#include "core/state/state_holder.h"
#include "features/home/presentation/home_state.h"
#include "shared/vpn/vpn_connection_cubit.h"

class QJSEngine;
class QQmlEngine;

// What the home screen shows of the connection, and when it tells the user that a tunnel
// failed: once each time the status turns to failed with a tunnel's failure.
class HomeCubit : public StateHolder {
  Q_OBJECT
  QML_NAMED_ELEMENT(Home)
  QML_SINGLETON
  Q_PROPERTY(HomeState state READ state NOTIFY stateChanged)

 public:
  explicit HomeCubit(VpnConnectionCubit& connection);

  static HomeCubit* create(QQmlEngine* qml, QJSEngine* js);

  const HomeState& state() const { return state_; }
  QVariant stateValue() const override { return QVariant::fromValue(state_); }

  // What the dial does.
  Q_INVOKABLE void tapDial();
  Q_INVOKABLE void openExtensionSettings();

 signals:
  void stateChanged();
  // `offersSettings`: the popup offers to open the system's settings for the VPN component.
  void tunnelFailed(const QString& title, const QString& message, bool offersSettings);

 private:
  void onConnection();

  VpnConnectionCubit& connection_;
  VpnStatus lastStatus_;
  HomeState state_;
};
