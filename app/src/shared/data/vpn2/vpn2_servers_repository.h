#pragma once

#include "shared/data/services/preferences_service.h"
#include "shared/data/vpn2/vpn2_tunnel_service.h"
#include "shared/domain/servers_repository.h"

// The locations of the service's catalog, one per country, with the user's favourites and
// choice kept in the preferences. The last good list is served while the catalog is away.
class Vpn2ServersRepository final : public ServersRepository {
 public:
  Vpn2ServersRepository(Vpn2TunnelService& tunnel, PreferencesService& preferences);

  QCoro::Task<Result<QList<VpnServer>>> fetchServers(bool forceRefresh = false) override;
  QCoro::Task<QList<VpnServer>> measurePings(QList<VpnServer> servers) override;
  QSet<QString> favoriteIds() const override;
  Result<> setFavorite(const QString& id, bool favorite) override;
  std::optional<QString> selectedServerId() const override;
  Result<> setSelectedServerId(const std::optional<QString>& id) override;

  // The location a service state reports, for the connection display.
  std::optional<VpnServer> serverFor(const QString& country, const QString& city) const;

 private:
  Vpn2TunnelService& tunnel_;
  PreferencesService& preferences_;
  QList<VpnServer> cache_;
};
