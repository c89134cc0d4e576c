#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>

#include "features/servers/presentation/servers_cubit.h"
#include "shared/vpn/vpn_connection_cubit.h"

class QJSEngine;
class QQmlEngine;

// What picking a location would do now, for the screen to ask the user first when needed.
class ServerPick {
  Q_GADGET
  QML_VALUE_TYPE(serverPick)
  Q_PROPERTY(bool changes MEMBER changes CONSTANT)
  Q_PROPERTY(bool asks MEMBER asks CONSTANT)
  Q_PROPERTY(QString fromCountryCode MEMBER fromCountryCode CONSTANT)

 public:
  bool changes = false;     // the picked location is not the selected one
  bool asks = false;        // a tunnel is up, so the switch waits for the user's yes
  QString fromCountryCode;  // where the tunnel is now; "" for the fastest location

  bool operator==(const ServerPick&) const = default;
};

// Picking a location from the list: a different one goes to the connection controller,
// which saves it and moves a running or starting tunnel there. An id of "" is the fastest.
class ServerPicker : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON

 public:
  explicit ServerPicker(VpnConnectionCubit& connection);

  static ServerPicker* create(QQmlEngine* qml, QJSEngine* js);

  Q_INVOKABLE ServerPick consider(const QString& serverId) const;
  // Selects the location `serverId` of `servers`; an id the list does not hold changes nothing.
  Q_INVOKABLE void choose(ServersCubit* servers, const QString& serverId);

 private:
  VpnConnectionCubit& connection_;
};
