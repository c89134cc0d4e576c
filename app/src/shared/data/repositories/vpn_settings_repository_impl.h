/*
 * Declares the preference-backed settings repository; it holds the service by reference, so that
 * service must outlive it.
 */
#pragma once

#include "shared/data/services/preferences_service.h"
#include "shared/domain/vpn_settings_repository.h"

// The VPN settings kept in the preferences.
class VpnSettingsRepositoryImpl final : public VpnSettingsRepository {
 public:
  explicit VpnSettingsRepositoryImpl(PreferencesService& preferences);

  VpnSettings load() const override;
  Result<> save(const VpnSettings& settings) override;

 private:
  PreferencesService& preferences_;
};
