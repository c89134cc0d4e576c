#include "vpn_client/vpn_platform.h"

#include <QtGlobal>

namespace {

std::unique_ptr<VpnPlatform>& installed() {
  static std::unique_ptr<VpnPlatform> platform;
  return platform;
}

}  // namespace

VpnPlatform& VpnPlatform::instance() {
  if (!installed()) qFatal("no VPN platform is registered");
  return *installed();
}

void VpnPlatform::setInstance(std::unique_ptr<VpnPlatform> platform) {
  installed() = std::move(platform);
}

QCoro::Task<QString> VpnPlatform::vpn2ActivateExtension() { co_return QStringLiteral("notNeeded"); }

QCoro::Task<> VpnPlatform::vpn2OpenExtensionSettings() { co_return; }

QCoro::Task<std::optional<QString>> VpnPlatform::killSwitchArmCurrent() {
  co_return QStringLiteral("not supported on this platform");
}

QCoro::Task<bool> VpnPlatform::killSwitchAvailable() { co_return false; }
