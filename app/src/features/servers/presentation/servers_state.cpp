/*
 * Derives what the servers screen shows from one ServersState value. visible keeps the servers
 * that pass the tab and a case-insensitive search over country and city, then orders them by ping.
 * The flags and id lists are computed from that on each call.
 */
#include "features/servers/presentation/servers_state.h"

#include <algorithm>

namespace {

// A server without a measurement sorts after every measured one.
constexpr int kUnmeasuredPingMs = 1073741824;

QStringList idsOf(const QList<VpnServer>& servers) {
  QStringList ids;
  for (const VpnServer& server : servers) ids.append(server.id);
  return ids;
}

}  // namespace

QList<VpnServer> ServersState::visible() const {
  // A blank or whitespace-only query filters nothing.
  const QString needle = query.trimmed().toLower();
  QList<VpnServer> kept;
  for (const VpnServer& server : servers) {
    if (tab == Tab::Favorites && !favoriteIds.contains(server.id)) continue;
    if (!needle.isEmpty() && !server.country.toLower().contains(needle) &&
        !server.city.toLower().contains(needle)) {
      continue;
    }
    kept.append(server);
  }
  // stable_sort keeps the incoming order among equal pings, including every unmeasured server.
  std::stable_sort(kept.begin(), kept.end(), [](const VpnServer& a, const VpnServer& b) {
    return a.pingMs.value_or(kUnmeasuredPingMs) < b.pingMs.value_or(kUnmeasuredPingMs);
  });
  return kept;
}

bool ServersState::showsFastestRow() const { return query.trimmed().isEmpty() && tab == Tab::All; }

bool ServersState::isSearchEmpty() const {
  return !query.trimmed().isEmpty() && visible().isEmpty();
}

bool ServersState::isFavoritesEmpty() const {
  return tab == Tab::Favorites && query.trimmed().isEmpty() && visible().isEmpty();
}

QStringList ServersState::serverIds() const { return idsOf(servers); }

QStringList ServersState::visibleIds() const { return idsOf(visible()); }

QStringList ServersState::favoriteIdList() const {
  // Sorted, so the list does not depend on the set's hash order.
  QStringList ids(favoriteIds.begin(), favoriteIds.end());
  ids.sort();
  return ids;
}
