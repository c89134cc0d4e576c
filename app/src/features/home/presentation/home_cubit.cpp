/*
 * Keeps the home screen's state in step with the connection holder. Each change there rebuilds
 * HomeState and publishes it only when it differs. It also opens the failure popup once each time
 * the status changes to failed with a tunnel failure. Dial taps and settings requests pass
 * straight to the connection holder.
 */
#include "features/home/presentation/home_cubit.h"

#include <QQmlEngine>

#include "app/di/service_registry.h"
#include "core/localization/failure_texts.h"

HomeCubit::HomeCubit(VpnConnectionCubit& connection)
    : connection_(connection),
      lastStatus_(connection.connection().status),
      state_(HomeState::from(connection.connection(), connection.selectedServer())) {
  connect(&connection_, &VpnConnectionCubit::stateChanged, this, &HomeCubit::onConnection);
}

HomeCubit* HomeCubit::create(QQmlEngine* qml, QJSEngine*) {
  return &ServiceRegistry::of(*qml).home();
}

void HomeCubit::tapDial() { connection_.toggle(); }

void HomeCubit::openExtensionSettings() { connection_.openExtensionSettings(); }

void HomeCubit::onConnection() {
  const VpnConnection& connection = connection_.connection();
  HomeState next = HomeState::from(connection, connection_.selectedServer());
  if (next != state_) {
    state_ = std::move(next);
    stateReplaced();
    emit stateChanged();
  }
  // lastStatus_ is updated on every change, so a repeated publication of failed is not a new
  // failure and opens no second popup.
  const bool statusChanged = connection.status != lastStatus_;
  lastStatus_ = connection.status;
  if (!statusChanged || connection.status != VpnStatus::failed || !connection.failure) return;
  const auto* tunnel = std::get_if<TunnelFailure>(&*connection.failure);
  if (!tunnel) return;
  const bool offersSettings = tunnel->kind == TunnelFailureKind::extensionApproval ||
                              tunnel->kind == TunnelFailureKind::extensionDisabled;
  emit tunnelFailed(failure_texts::title(*connection.failure),
                    failure_texts::message(*connection.failure), offersSettings);
}
