/*
 * Maps the VPN settings to and from four preference keys; the protocol is stored by name,
 * converted with vpnProtocolName and vpnProtocolFromName.
 */
#include "shared/data/repositories/vpn_settings_repository_impl.h"

#include "shared/data/services/preference_keys.h"

VpnSettingsRepositoryImpl::VpnSettingsRepositoryImpl(PreferencesService& preferences)
    : preferences_(preferences) {}

// Each field is read from the preferences on every call; nothing is cached here.
VpnSettings VpnSettingsRepositoryImpl::load() const {
  return VpnSettings{
      .killSwitch = preferences_.getBool(preference_keys::killSwitch),
      .autoConnect = preferences_.getBool(preference_keys::autoConnect),
      .protocol = vpnProtocolFromName(preferences_.getString(preference_keys::protocol)),
      .notifications = preferences_.getBool(preference_keys::notifications),
  };
}

// All four values go in one write call, whose result is returned unchanged.
Result<> VpnSettingsRepositoryImpl::save(const VpnSettings& settings) {
  return preferences_.write({{preference_keys::killSwitch, settings.killSwitch},
                             {preference_keys::autoConnect, settings.autoConnect},
                             {preference_keys::protocol, vpnProtocolName(settings.protocol)},
                             {preference_keys::notifications, settings.notifications}});
}
