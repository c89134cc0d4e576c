#pragma once

#include "shared/domain/vpn_settings.h"

class VpnSettingsRepository {
 public:
  virtual ~VpnSettingsRepository() = default;

  virtual VpnSettings load() const = 0;
  virtual void save(const VpnSettings& settings) = 0;
};
