#include "shared/domain/vpn_protocol.h"

#include <array>

namespace {

constexpr std::array kProtocols = {VpnProtocol::automatic, VpnProtocol::wireGuard,
                                   VpnProtocol::ikev2, VpnProtocol::openVpn};

}  // namespace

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

VpnProtocol vpnProtocolFromName(const std::optional<QString>& name) {
  if (!name) return VpnProtocol::automatic;
  for (const VpnProtocol protocol : kProtocols) {
    if (vpnProtocolName(protocol) == *name) return protocol;
  }
  return VpnProtocol::automatic;
}
