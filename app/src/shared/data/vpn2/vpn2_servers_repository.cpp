/*
 * Builds the list of VPN locations from the tunnel service's catalog, one server per country. The
 * last good list is kept in cache_, which serves later unforced fetches, serverFor, and the
 * fallback when the catalog fails. Favourites and the selected server live in the preferences, and
 * each change returns the preferences' write result.
 */
#include "shared/data/vpn2/vpn2_servers_repository.h"

#include <algorithm>

#include "core/logger/app_log.h"
#include "shared/data/services/preference_keys.h"
#include "shared/data/vpn2/country_names.h"

namespace {

// Id and country code are the lowercased ISO code. The name falls back to the uppercased code when
// CountryNames has no entry, so "XK" stays "XK".
VpnServer serverOf(const QString& code, const QString& city) {
  const QString lower = code.toLower();
  return VpnServer{.id = lower,
                   .countryCode = lower,
                   .country = CountryNames::of(code).value_or(code.toUpper()),
                   .city = city,
                   .pingMs = std::nullopt};
}

}  // namespace

Vpn2ServersRepository::Vpn2ServersRepository(Vpn2TunnelService& tunnel,
                                             PreferencesService& preferences)
    : tunnel_(tunnel), preferences_(preferences) {}

QCoro::Task<Result<QList<VpnServer>>> Vpn2ServersRepository::fetchServers(bool forceRefresh) {
  // co_return of a non-const lvalue moves from it (QCoro 0.8), so the cache goes out as a copy.
  const QList<VpnServer>& cached = cache_;
  // An unforced fetch with a non-empty cache never reaches the service.
  if (!forceRefresh && !cached.isEmpty()) co_return cached;

  const Vpn2Catalog catalog = co_await tunnel_.catalog(forceRefresh);
  if (!catalog.isEmpty()) {
    QList<VpnServer> servers;
    for (const Vpn2Country& country : catalog.countries) {
      // Cities become one comma-joined string; a country without cities gets an empty one.
      servers.append(serverOf(country.iso, country.cities.join(QStringLiteral(", "))));
    }
    // A stable, case-sensitive sort by display name keeps catalog order for equal names. Fallback
    // codes sort among the names, so "XK" lands after "Switzerland".
    std::stable_sort(servers.begin(), servers.end(), [](const VpnServer& a, const VpnServer& b) {
      return QString::compare(a.country, b.country, Qt::CaseSensitive) < 0;
    });
    cache_ = servers;
    co_return servers;
  }

  const QString why = catalog.error.value_or(QStringLiteral("empty"));
  appLog(
      QStringLiteral("VPN2: no catalog (%1), keeping %2").arg(why, QString::number(cache_.size())));
  // Even a forced refresh falls back to the cached list rather than failing.
  if (!cached.isEmpty()) co_return cached;
  co_return Err(
      PlatformFailure{QStringLiteral("no VPN2 catalog: ") + why, QStringLiteral("A_CATALOG")});
}

QCoro::Task<QList<VpnServer>> Vpn2ServersRepository::measurePings(QList<VpnServer> servers) {
  // The service measures nothing the app could show; the list stays as it is.
  co_return servers;
}

QSet<QString> Vpn2ServersRepository::favoriteIds() const {
  const QStringList ids = preferences_.getStringList(preference_keys::favoriteServers);
  return QSet<QString>(ids.begin(), ids.end());
}

Result<> Vpn2ServersRepository::setFavorite(const QString& id, bool favorite) {
  QStringList ids = preferences_.getStringList(preference_keys::favoriteServers);
  // Stored duplicates are dropped on every change, and an added id goes to the end; adding de, ch,
  // de yields [de, ch].
  ids.removeDuplicates();
  if (favorite && !ids.contains(id)) ids.append(id);
  if (!favorite) ids.removeAll(id);
  return preferences_.setStringList(preference_keys::favoriteServers, ids);
}

std::optional<QString> Vpn2ServersRepository::selectedServerId() const {
  return preferences_.getString(preference_keys::selectedServer);
}

Result<> Vpn2ServersRepository::setSelectedServerId(const std::optional<QString>& id) {
  return preferences_.setString(preference_keys::selectedServer, id);
}

std::optional<VpnServer> Vpn2ServersRepository::serverFor(const QString& country,
                                                          const QString& city) const {
  if (country.isEmpty()) return std::nullopt;
  const QString lower = country.toLower();
  const auto cached = std::find_if(cache_.begin(), cache_.end(), [&](const VpnServer& server) {
    return server.countryCode == lower;
  });
  // A cached server wins by country code alone, so the reported city is ignored in that case.
  if (cached != cache_.end()) return *cached;
  return serverOf(country, city);
}
