#pragma once

#include "vpn_client/service_vpn_platform.h"

// The platform of a Linux desktop: the tunnel service on its fixed socket.
class LinuxVpnPlatform final : public ServiceVpnPlatform {
 public:
  LinuxVpnPlatform();
};
