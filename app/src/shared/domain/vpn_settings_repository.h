#pragma once

#include "core/result/result.h"
#include "shared/domain/vpn_settings.h"

class VpnSettingsRepository {
 public:
  virtual ~VpnSettingsRepository() = default;

  virtual VpnSettings load() const = 0;
  // Fails when the settings did not reach the disk.
  virtual Result<> save(const VpnSettings& settings) = 0;
};
