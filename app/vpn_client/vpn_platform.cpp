/*
 * Defaults for platforms without a system extension or kill switch: activation reports notNeeded,
 * arming fails with a reason, and availability is false.
 */
#include "vpn_client/vpn_platform.h"

QCoro::Task<QString> VpnPlatform::vpn2ActivateExtension() { co_return QStringLiteral("notNeeded"); }

QCoro::Task<> VpnPlatform::vpn2OpenExtensionSettings() { co_return; }

QCoro::Task<std::optional<QString>> VpnPlatform::killSwitchArmCurrent() {
  co_return QStringLiteral("not supported on this platform");
}

QCoro::Task<bool> VpnPlatform::killSwitchAvailable() { co_return false; }
