/*
 * Holds the chosen VPN protocol for the chooser. onInit reads it from the stored settings. A
 * selection publishes the new state, reports it to analytics and writes it back into the stored
 * settings. The options list follows the order of vpnProtocols.
 */
#include "features/settings/presentation/protocol_cubit.h"

#include <QVariantMap>

#include "core/logger/app_log.h"

ProtocolCubit::ProtocolCubit(VpnSettingsRepository& settings, AnalyticsTracker& analytics)
    : settings_(settings), analytics_(analytics) {}

QVariantList ProtocolCubit::options() {
  QVariantList list;
  for (const VpnProtocol protocol : vpnProtocols()) {
    list.append(QVariantMap{{QStringLiteral("name"), vpnProtocolName(protocol)},
                            {QStringLiteral("title"), vpnProtocolTitle(protocol)},
                            {QStringLiteral("subtitle"), vpnProtocolSubtitle(protocol)}});
  }
  return list;
}

void ProtocolCubit::onInit() { publish(ProtocolState{settings_.load().protocol}); }

void ProtocolCubit::select(VpnProtocol protocol) {
  // Also keeps a repeated choice from being reported and stored again.
  if (protocol == state_.selected) return;
  publish(ProtocolState{protocol});
  analytics_.track(AnalyticsEvent::protocolChanged(vpnProtocolName(protocol)));
  // Reloads the stored settings so that only the protocol changes and every other field stays as
  // stored.
  VpnSettings stored = settings_.load();
  stored.protocol = protocol;
  // A failed save is only logged; the shown selection stays.
  if (const Result<> saved = settings_.save(stored); !saved) {
    appLog(QStringLiteral("Settings: protocol not stored"), LogLevel::warning,
           failureText(saved.error()));
  }
}

void ProtocolCubit::select(const QString& name) {
  const std::optional<VpnProtocol> protocol = vpnProtocolNamed(name);
  if (!protocol) {
    appLog(QStringLiteral("Settings: no protocol named ") + name, LogLevel::warning);
    return;
  }
  select(*protocol);
}

void ProtocolCubit::publish(ProtocolState next) {
  if (next == state_) return;
  state_ = next;
  stateReplaced();
  emit stateChanged();
}
