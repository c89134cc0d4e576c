#include "shared/vpn/vpn_connection_cubit.h"

#include <QQmlEngine>

#include "app/di/service_registry.h"
#include "core/utils/start_task.h"

namespace {

// Everything it uses outlives the cubit, so it may run on after the cubit is gone.
QCoro::Task<Result<>> dialTo(VpnRepository& vpn, ServersRepository& servers, VpnSettings settings,
                             std::optional<QString> serverId) {
  std::optional<VpnServer> server;
  if (serverId) {
    if (const auto known = co_await servers.fetchServers()) {
      for (const VpnServer& candidate : *known) {
        if (candidate.id == *serverId) server = candidate;
      }
    }
  }
  co_return co_await vpn.connect(settings.killSwitch, settings.protocol, server);
}

}  // namespace

VpnConnectionCubit::VpnConnectionCubit(VpnRepository& vpn, ServersRepository& servers,
                                       VpnSettingsRepository& settings)
    : vpn_(vpn),
      servers_(servers),
      settings_(settings),
      state_(VpnConnectionState::from(vpn.current())) {
  vpn_.watch().listen(this, [this](const VpnConnection& connection) { onConnection(connection); });
}

VpnConnectionCubit* VpnConnectionCubit::create(QQmlEngine* qml, QJSEngine*) {
  return &ServiceRegistry::of(*qml).connection();
}

void VpnConnectionCubit::connectToSelected() {
  startTask(this, QStringLiteral("VPN: connect"),
            dialTo(vpn_, servers_, settings_.load(), servers_.selectedServerId()),
            [](const Result<>&) {});
}

void VpnConnectionCubit::disconnect() {
  startTask(this, QStringLiteral("VPN: disconnect"), vpn_.disconnect(), [](const Result<>&) {});
}

void VpnConnectionCubit::onConnection(const VpnConnection& connection) {
  VpnConnectionState next = VpnConnectionState::from(connection);
  if (next == state_) return;
  state_ = std::move(next);
  emit stateChanged();
}
