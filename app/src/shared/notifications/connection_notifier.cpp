/*
 * Passes each status change of the connection cubit through connectionNotice, and shows the result
 * while the notifications setting is on. The intent recorded from stopRequested is kept until the
 * tunnel reaches Disconnected or Failed, so the notice for that stop can tell a user's stop from a
 * switch. before_ and intent_ advance even while notices are off, so turning them on later replays
 * nothing.
 */
#include "shared/notifications/connection_notifier.h"

ConnectionNotifier::ConnectionNotifier(VpnConnectionCubit& connection,
                                       VpnSettingsRepository& settings,
                                       DesktopNotifications& desktop)
    : connection_(connection),
      settings_(settings),
      desktop_(desktop),
      before_(connection.state().status) {
  connect(&connection, &VpnConnectionCubit::stateChanged, this, &ConnectionNotifier::onState);
  connect(&connection, &VpnConnectionCubit::stopRequested, this, [this](bool forSwitch) {
    intent_ = forSwitch ? StopIntent::switching : StopIntent::user;
  });
}

void ConnectionNotifier::onState() {
  const VpnConnectionState& now = connection_.state();
  if (now.status == before_) return;
  const std::optional<ConnectionNotice> notice = connectionNotice(before_, now, intent_);
  before_ = now.status;
  // A stop is over once the tunnel is down; whatever comes after it was not asked for.
  if (now.status == VpnStates::Status::Disconnected || now.status == VpnStates::Status::Failed) {
    intent_ = StopIntent::none;
  }
  // The setting is read at each change, so switching it off takes effect on the next one.
  if (notice && settings_.load().notifications) desktop_.show(*notice);
}
