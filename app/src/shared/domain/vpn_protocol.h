#pragma once

#include <QString>
#include <optional>

// The tunnel protocol the user prefers. The service always tunnels with WireGuard; the
// choice is kept and shown, nothing more.
enum class VpnProtocol { automatic, wireGuard, ikev2, openVpn };

QString vpnProtocolName(VpnProtocol protocol);
QString vpnProtocolTitle(VpnProtocol protocol);

// The value whose name is exactly `name`, else automatic.
VpnProtocol vpnProtocolFromName(const std::optional<QString>& name);
