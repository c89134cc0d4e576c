/*
 * Builds the Linux platform as the service platform over a default-constructed socket transport.
 */
#include "vpn_client/linux_vpn_platform.h"

LinuxVpnPlatform::LinuxVpnPlatform() : ServiceVpnPlatform(UnixSocketTransport()) {}
