#pragma once

#include <QList>
#include <QString>
#include <optional>

// The tunnel protocol the user prefers. The service always tunnels with WireGuard; the
// choice is kept and shown, nothing more.
enum class VpnProtocol { automatic, wireGuard, ikev2, openVpn };

// Every value, in the order the protocol chooser lists them.
QList<VpnProtocol> vpnProtocols();

QString vpnProtocolName(VpnProtocol protocol);
QString vpnProtocolTitle(VpnProtocol protocol);
// One line under the title that tells the choices apart.
QString vpnProtocolSubtitle(VpnProtocol protocol);

// The value whose name is exactly `name`, else automatic.
VpnProtocol vpnProtocolFromName(const std::optional<QString>& name);
// The value whose name is exactly `name`, else nothing.
std::optional<VpnProtocol> vpnProtocolNamed(const QString& name);
