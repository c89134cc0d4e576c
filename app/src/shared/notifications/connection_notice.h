#pragma once

#include <QString>
#include <optional>

#include "shared/vpn/vpn_connection_state.h"

// A desktop notice about the tunnel: what the user would want to hear without looking at
// the window.
struct ConnectionNotice {
  QString summary;
  QString body;
  // A tunnel that went down unasked: the notification server may keep it on screen.
  bool urgent = false;

  bool operator==(const ConnectionNotice&) const = default;
};

// Why the app itself stops the tunnel, if it does: the user's stop is worth a notice, a
// stop on the way to another location is not.
enum class StopIntent { none, user, switching };

// The notice for the move from `before` to `now`, or none when the move is not worth one.
// A tunnel found up when the app starts was not connected by this move, and tells nothing.
std::optional<ConnectionNotice> connectionNotice(VpnStates::Status before,
                                                 const VpnConnectionState& now, StopIntent intent);
