/*
 * Sits between the location list and the connection cubit. consider previews what picking an id
 * would do, from the selected server and the live tunnel. choose looks the id up in a
 * ServersCubit's list before handing it to selectServer.
 */
#include "features/servers/presentation/server_picker.h"

#include <QQmlEngine>

#include "app/di/service_registry.h"
#include "core/logger/app_log.h"

ServerPicker::ServerPicker(VpnConnectionCubit& connection) : connection_(connection) {}

ServerPicker* ServerPicker::create(QQmlEngine* qml, QJSEngine*) {
  return &ServiceRegistry::of(*qml).serverPicker();
}

ServerPick ServerPicker::consider(const QString& serverId) const {
  const std::optional<VpnServer>& selected = connection_.selectedServer();
  ServerPick pick;
  // The fastest location is the empty id, so picking "" while nothing is selected is no change.
  pick.changes = serverId != (selected ? selected->id : QString());
  pick.asks = pick.changes && connection_.connection().status == VpnStatus::connected;
  const std::optional<VpnServer>& on = connection_.connection().server;
  // The tunnel's own server wins over the selection; with neither, the code stays empty.
  if (on) {
    pick.fromCountryCode = on->countryCode;
  } else if (selected) {
    pick.fromCountryCode = selected->countryCode;
  }
  return pick;
}

void ServerPicker::choose(ServersCubit* servers, const QString& serverId) {
  if (serverId.isEmpty()) {
    connection_.selectServer(std::nullopt);
    return;
  }
  const std::optional<VpnServer> server = servers ? servers->server(serverId) : std::nullopt;
  if (!server) {
    appLog(QStringLiteral("Servers: picked a location no longer listed: ") + serverId,
           LogLevel::warning);
    return;
  }
  connection_.selectServer(server);
}
