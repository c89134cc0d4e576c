/*
 * Holds the tunnel's latest connection and the user's chosen location for the screens, and turns
 * their taps into repository calls. onInit subscribes to the repository's stream, and each
 * publication goes through onConnection into publish. publish is the single place that replaces
 * connection_, selected_ and the derived state_ and then notifies. Connect, disconnect and switch
 * start asynchronous tasks and return at once; their results only feed logs and analytics, while
 * status changes arrive later through the stream. dial, afterDial, disconnect and onConnection
 * share connectStartedAt_ and lastProtocol_ to time a user's connect from the tap to "connected".
 */
#include "shared/vpn/vpn_connection_cubit.h"

#include <QQmlEngine>

#include "app/di/service_registry.h"
#include "core/logger/app_log.h"
#include "core/utils/start_task.h"

namespace {

// An absent server is named "fastest" in logs and analytics, e.g. vpnConnectStart("fastest",
// "wireGuard").
QString serverName(const std::optional<VpnServer>& server) {
  return server ? server->id : QStringLiteral("fastest");
}

}  // namespace

// Relies on the header's member order: connection_ and selected_ (still empty here) are
// initialised before state_, which reads them.
VpnConnectionCubit::VpnConnectionCubit(VpnRepository& vpn, ServersRepository& servers,
                                       VpnSettingsRepository& settings, AnalyticsTracker& analytics,
                                       Clock& clock)
    : vpn_(vpn),
      servers_(servers),
      settings_(settings),
      analytics_(analytics),
      clock_(clock),
      connection_(vpn.current()),
      state_(VpnConnectionState::from(connection_, selected_)) {}

// The QML singleton factory hands QML the instance the service registry owns rather than a new
// object.
VpnConnectionCubit* VpnConnectionCubit::create(QQmlEngine* qml, QJSEngine*) {
  return &ServiceRegistry::of(*qml).connection();
}

QCoro::Task<> VpnConnectionCubit::onInit() {
  // A second onInit does not subscribe again, which would otherwise run onConnection twice per
  // publication.
  if (!subscription_) {
    subscription_ = vpn_.watch().listen(
        this, [this](const VpnConnection& connection) { onConnection(connection); });
  }
  const std::optional<QString> savedId = servers_.selectedServerId();
  if (!savedId) co_return;
  // The repositories outlive the cubit; `this` is reached only through the guard below.
  QPointer<VpnConnectionCubit> self(this);
  const Result<QList<VpnServer>> known = co_await servers_.fetchServers();
  // A failed fetch, or a saved id missing from the list, leaves selected_ empty, which is the
  // fastest location.
  if (!self || !known) co_return;
  for (const VpnServer& server : *known) {
    if (server.id == *savedId) {
      // Passing the current connection_ changes only the selection.
      publish(connection_, server);
      break;
    }
  }
}

void VpnConnectionCubit::toggle() {
  switch (connection_.status) {
    case VpnStatus::disconnected:
    case VpnStatus::failed:
      connectToSelected();
      break;
    case VpnStatus::connecting:
    case VpnStatus::connected:
      disconnect();
      break;
    // Taps are ignored until a stop settles.
    case VpnStatus::disconnecting:
      break;
  }
}

void VpnConnectionCubit::connectToSelected() {
  // Only the two transient states block a dial; disconnected, failed and connected all dial.
  if (connection_.status == VpnStatus::connecting ||
      connection_.status == VpnStatus::disconnecting) {
    return;
  }
  dial();
}

void VpnConnectionCubit::dial() {
  const VpnSettings settings = settings_.load();
  const std::optional<VpnServer> server = selected_;
  const QString protocol = vpnProtocolName(settings.protocol);
  // The start time is consumed by onConnection when "connected" arrives, or cleared by afterDial
  // on failure or by disconnect.
  connectStartedAt_ = clock_.nowSeconds();
  lastProtocol_ = protocol;
  appLog(QStringLiteral("VPN: connect to %1, protocol=%2, killSwitch=%3")
             .arg(serverName(server), protocol,
                  settings.killSwitch ? QStringLiteral("true") : QStringLiteral("false")));
  analytics_.track(AnalyticsEvent::vpnConnectStart(serverName(server), protocol));
  // The protocol is captured by value, so a failure is reported with this dial's protocol even if
  // the settings change meanwhile.
  startTask(this, QStringLiteral("VPN: connect"),
            vpn_.connect(settings.killSwitch, settings.protocol, server),
            [this, protocol](const Result<>& result) { afterDial(result, protocol); });
}

void VpnConnectionCubit::afterDial(const Result<>& result, const QString& protocol) {
  if (result) return;  // "connected" arrives with the published connection
  // Clearing the start time keeps a later "connected" publication from being timed as this
  // connect.
  connectStartedAt_.reset();
  // A stop while connecting ends the connect as a cancellation; it is logged but not tracked as a
  // failure.
  if (isCancellation(result.error())) {
    appLog(QStringLiteral("APD-1453: connect cancelled by the user"));
    return;
  }
  appLog(QStringLiteral("APD-1453: connect failed: ") + failureText(result.error()));
  analytics_.track(AnalyticsEvent::vpnConnectFailed(result.error(), protocol));
}

void VpnConnectionCubit::disconnect() {
  // Read before the task starts, because the stop's publications will replace connection_.
  const std::optional<QDateTime> connectedAt = connection_.connectedAt;
  appLog(QStringLiteral("VPN: disconnect requested in ") + vpnStatusName(connection_.status));
  connectStartedAt_.reset();
  emit stopRequested(false);
  startTask(this, QStringLiteral("VPN: disconnect"), vpn_.disconnect(),
            [this, connectedAt](const Result<>&) {
              // The time up is zero when the tunnel never reported connectedAt, and it is clamped
              // so it is never negative; e.g. connectedAt 90 s before now gives 90.
              const qint64 seconds =
                  connectedAt ? clock_.nowSeconds() - connectedAt->toSecsSinceEpoch() : 0;
              analytics_.track(AnalyticsEvent::vpnDisconnect(std::max<qint64>(seconds, 0)));
            });
}

void VpnConnectionCubit::openExtensionSettings() {
  startTask(this, QStringLiteral("VPN: open extension settings"), vpn_.openExtensionSettings());
}

void VpnConnectionCubit::selectServer(const std::optional<VpnServer>& server) {
  // Taken before publish, from the status the tunnel had when the user picked.
  const bool isSwitch =
      connection_.status == VpnStatus::connected || connection_.status == VpnStatus::connecting;
  appLog(QStringLiteral("VPN: server selected %1, switch=%2")
             .arg(serverName(server), isSwitch ? QStringLiteral("true") : QStringLiteral("false")));
  analytics_.track(AnalyticsEvent::serverSelected(serverName(server), isSwitch));
  // A failed save is only logged; the choice still applies for this run.
  if (const Result<> saved =
          servers_.setSelectedServerId(server ? std::optional(server->id) : std::nullopt);
      !saved) {
    appLog(
        QStringLiteral("VPN: the selected location was not saved: ") + failureText(saved.error()),
        LogLevel::warning);
  }
  publish(connection_, server);
  if (!isSwitch) return;
  // The switch's own stop is no disconnect of the user's. Its connect follows the stop at
  // once, without waiting for the stop's state to be published: the repository orders the
  // two by their dial numbers.
  emit stopRequested(true);
  // dial reads selected_ when the stop's task ends, so it connects to the location just published.
  startTask(this, QStringLiteral("VPN: switch location"), vpn_.disconnect(),
            [this](const Result<>&) { dial(); });
}

void VpnConnectionCubit::onConnection(const VpnConnection& connection) {
  // Only status changes are logged and timed; a publication with the same status (new stats, say)
  // goes straight to publish.
  if (connection.status != connection_.status) {
    QString line = QStringLiteral("VPN: %1 -> %2, server=%3")
                       .arg(vpnStatusName(connection_.status), vpnStatusName(connection.status),
                            connection.server ? connection.server->id : QStringLiteral("-"));
    if (connection.failure) line += QStringLiteral(", failure=") + failureText(*connection.failure);
    appLog(line);
    // Only a connect the user started is timed; a tunnel adopted at start-up has no start time.
    // For example, a tap at t and "connected" at t+7 reports 7.
    if (connection.status == VpnStatus::connected && connectStartedAt_) {
      analytics_.track(AnalyticsEvent::vpnConnected(serverName(connection.server), lastProtocol_,
                                                    clock_.nowSeconds() - *connectStartedAt_));
      connectStartedAt_.reset();
    }
  }
  publish(connection, selected_);
}

void VpnConnectionCubit::publish(VpnConnection connection, std::optional<VpnServer> selected) {
  // Equal input returns before notifying, so duplicate publications cause no state change.
  if (connection == connection_ && selected == selected_) return;
  connection_ = std::move(connection);
  selected_ = std::move(selected);
  state_ = VpnConnectionState::from(connection_, selected_);
  stateReplaced();
  emit stateChanged();
}
