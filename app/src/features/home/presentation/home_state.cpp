/*
 * Turns a connection snapshot and the user's chosen server into the texts, colour, timer start and
 * location card the home screen draws. A disconnecting status is folded into disconnected first.
 * The location comes from the tunnel's server when there is one, and from the choice otherwise.
 */
#include "features/home/presentation/home_state.h"

#include <QCoreApplication>

#include "shared/widgets/formatters.h"

namespace {

QString tr(const char* text) { return QCoreApplication::translate("Home", text); }

VpnStatus shownStatus(VpnStatus status) {
  return status == VpnStatus::disconnecting ? VpnStatus::disconnected : status;
}

// The text with " · <ping> ms" when the location's ping is known; the ping alone without a text.
QString withPing(const QString& text, const VpnServer& server) {
  if (!server.pingMs) return text;
  const QString ping = QStringLiteral("%1 ms").arg(*server.pingMs);
  return text.isEmpty() ? ping : text + QStringLiteral(" · ") + ping;
}

}  // namespace

HomeState HomeState::from(const VpnConnection& connection,
                          const std::optional<VpnServer>& selected) {
  HomeState state;
  state.status = shownStatus(connection.status);
  switch (state.status) {
    case VpnStatus::connecting:
      state.title = tr("Securing connection");
      state.statusText = tr("Connecting…");
      state.statusColor = QColor(0xFF, 0xCC, 0x4D);
      state.hint = tr("Establishing secure tunnel");
      break;
    case VpnStatus::connected:
      state.title = tr("You're protected");
      state.statusText = tr("Connected");
      state.statusColor = QColor(0x34, 0xC7, 0x59);
      state.hint = tr("Tap dial to disconnect");
      // since is set only here, so it stays invalid for every other status and whenever
      // connectedAt is absent.
      if (connection.connectedAt) state.since = *connection.connectedAt;
      break;
    case VpnStatus::failed:
      state.title = tr("Connection failed");
      state.statusText = tr("Error");
      state.statusColor = QColor(0xFF, 0x45, 0x3A);
      state.hint = tr("Tap dial to try again");
      break;
    case VpnStatus::disconnected:
    case VpnStatus::disconnecting:
      state.title = tr("You're not protected");
      state.statusText = tr("Not connected");
      state.statusColor = QColor(0x8E, 0x8E, 0x93);
      state.hint = tr("Tap dial to connect");
      break;
  }

  const std::optional<VpnServer>& shown = connection.server ? connection.server : selected;
  // The fastest badge shows when nothing was chosen; e.g. a connected tunnel on Germany with a 42
  // ms ping and no choice gives "Fastest location" over "Germany · 42 ms".
  state.fastest = !selected || !shown;
  if (state.fastest) {
    state.locationTitle = tr("Fastest location");
    state.locationSubtitle = state.status == VpnStatus::connected && shown
                                 ? withPing(shown->country, *shown)
                                 : tr("Automatically choose the best server");
  } else {
    state.countryCode = shown->countryCode;
    state.locationTitle = shown->country;
    // A location without a ping keeps its city text alone; one without cities but with a ping
    // gives "42 ms".
    state.locationSubtitle = withPing(shown->city, *shown);
  }
  state.download = SpeedFormatter::mbps(connection.stats.downloadMbps);
  state.upload = SpeedFormatter::mbps(connection.stats.uploadMbps);
  return state;
}
