/*
 * Maps each tunnel status to a fixed lower-case name. A value outside the enumeration falls back
 * to "disconnected", the default status of a connection.
 */
#include "shared/domain/vpn_connection.h"

QString vpnStatusName(VpnStatus status) {
  switch (status) {
    case VpnStatus::disconnected:
      return QStringLiteral("disconnected");
    case VpnStatus::connecting:
      return QStringLiteral("connecting");
    case VpnStatus::connected:
      return QStringLiteral("connected");
    case VpnStatus::disconnecting:
      return QStringLiteral("disconnecting");
    case VpnStatus::failed:
      return QStringLiteral("failed");
  }
  return QStringLiteral("disconnected");
}
