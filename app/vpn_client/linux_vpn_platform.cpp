#include "vpn_client/linux_vpn_platform.h"

LinuxVpnPlatform::LinuxVpnPlatform() : ServiceVpnPlatform(UnixSocketTransport()) {}

void LinuxVpnPlatform::registerWith() {
  VpnPlatform::setInstance(std::make_unique<LinuxVpnPlatform>());
}
