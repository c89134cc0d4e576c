/*
 * Gives each tunnel protocol a stable name, a display title and a one-line subtitle, and reads a
 * name back into a value. kProtocols sets both the order vpnProtocols returns and the set
 * vpnProtocolNamed searches. A new value therefore has to be added there as well as to every
 * switch, or it can be shown but never parsed.
 */
#include "shared/domain/vpn_protocol.h"

#include <array>

namespace {

// The chooser's order is this order, and so is the search order of vpnProtocolNamed.
constexpr std::array kProtocols = {VpnProtocol::automatic, VpnProtocol::wireGuard,
                                   VpnProtocol::ikev2, VpnProtocol::openVpn};

}  // namespace

QList<VpnProtocol> vpnProtocols() { return {kProtocols.begin(), kProtocols.end()}; }

QString vpnProtocolName(VpnProtocol protocol) {
  switch (protocol) {
    case VpnProtocol::automatic:
      return QStringLiteral("automatic");
    case VpnProtocol::wireGuard:
      return QStringLiteral("wireGuard");
    case VpnProtocol::ikev2:
      return QStringLiteral("ikev2");
    case VpnProtocol::openVpn:
      return QStringLiteral("openVpn");
  }
  // Reached only by a value outside the enumeration.
  return QStringLiteral("automatic");
}

QString vpnProtocolTitle(VpnProtocol protocol) {
  switch (protocol) {
    case VpnProtocol::automatic:
      return QStringLiteral("Automatic");
    case VpnProtocol::wireGuard:
      return QStringLiteral("WireGuard");
    case VpnProtocol::ikev2:
      return QStringLiteral("IKEv2");
    case VpnProtocol::openVpn:
      return QStringLiteral("OpenVPN");
  }
  return QStringLiteral("Automatic");
}

QString vpnProtocolSubtitle(VpnProtocol protocol) {
  switch (protocol) {
    case VpnProtocol::automatic:
      return QStringLiteral("Picks the best protocol for your network");
    case VpnProtocol::wireGuard:
      return QStringLiteral("Fast and modern. Recommended");
    case VpnProtocol::ikev2:
      return QStringLiteral("Stable on mobile networks");
    case VpnProtocol::openVpn:
      return QStringLiteral("Works on restricted networks");
  }
  return QString();
}

// Absent, empty and unknown names all give automatic. "WireGuard", the title, also gives
// automatic, because only the exact name matches.
VpnProtocol vpnProtocolFromName(const std::optional<QString>& name) {
  if (!name) return VpnProtocol::automatic;
  return vpnProtocolNamed(*name).value_or(VpnProtocol::automatic);
}

// Compares `name` with the name of each value in kProtocols, and the first match wins.
std::optional<VpnProtocol> vpnProtocolNamed(const QString& name) {
  for (const VpnProtocol protocol : kProtocols) {
    if (vpnProtocolName(protocol) == name) return protocol;
  }
  return std::nullopt;
}
