/*
 * The user's tunnel preferences. By default every switch is off and the protocol is automatic.
 */
#pragma once

#include "shared/domain/vpn_protocol.h"

struct VpnSettings {
  bool killSwitch = false;
  bool autoConnect = false;
  VpnProtocol protocol = VpnProtocol::automatic;
  bool notifications = false;

  bool operator==(const VpnSettings&) const = default;
};
