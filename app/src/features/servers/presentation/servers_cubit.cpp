/*
 * Keeps the servers screen's state: stored favourites, the fetched list, its ping-measured update,
 * the query and the tab. Every change copies the state, edits the copy and passes it to emitState,
 * which drops copies equal to the current state and otherwise syncs the row model before
 * signalling. A fetch runs as a task whose result goes to afterFetch, which on success starts a
 * second task for pings.
 */
#include "features/servers/presentation/servers_cubit.h"

#include <algorithm>

#include "core/logger/app_log.h"
#include "core/utils/start_task.h"

ServersCubit::ServersCubit(ServersRepository& repository, AnalyticsTracker& analytics,
                           QObject* parent)
    : StateHolder(parent), repository_(repository), analytics_(analytics) {}

// Searches the whole list, not only the visible rows, so a server the query filters out is still
// found.
std::optional<VpnServer> ServersCubit::server(const QString& id) const {
  const auto found = std::find_if(state_.servers.begin(), state_.servers.end(),
                                  [&](const VpnServer& server) { return server.id == id; });
  if (found == state_.servers.end()) return std::nullopt;
  return *found;
}

void ServersCubit::onInit() {
  ServersState next = state_;
  next.favoriteIds = repository_.favoriteIds();
  emitState(std::move(next));
  load();
}

void ServersCubit::load(bool forceRefresh) {
  // Loading is shown only while nothing is listed; a refresh over a shown list keeps Ready.
  if (state_.servers.isEmpty()) {
    ServersState next = state_;
    next.status = ServersState::Status::Loading;
    emitState(std::move(next));
  }
  startTask(this, QStringLiteral("Servers: load"), repository_.fetchServers(forceRefresh),
            [this](const Result<QList<VpnServer>>& fetched) { afterFetch(fetched); });
}

void ServersCubit::afterFetch(const Result<QList<VpnServer>>& fetched) {
  if (!fetched) {
    appLog(QStringLiteral("Servers: load failed -> %1, keeping %2")
               .arg(failureText(fetched.error()), QString::number(state_.servers.size())));
    analytics_.track(AnalyticsEvent::serversLoadFailed(fetched.error()));
    // A list already shown stays as it is.
    if (!state_.servers.isEmpty()) return;
    ServersState next = state_;
    next.status = ServersState::Status::Error;
    // Set from this failure alone: true only for a NetworkFailure.
    next.isNoInternet = std::holds_alternative<NetworkFailure>(fetched.error());
    emitState(std::move(next));
    return;
  }
  appLog(QStringLiteral("Servers: %1 loaded").arg(fetched->size()));
  ServersState next = state_;
  next.status = ServersState::Status::Ready;
  next.servers = *fetched;
  emitState(std::move(next));
  // The measured list later replaces the whole list in a second state, so screens first see the
  // list as fetched.
  startTask(this, QStringLiteral("Servers: measure pings"), repository_.measurePings(*fetched),
            [this](const QList<VpnServer>& measured) {
              ServersState next = state_;
              next.servers = measured;
              emitState(std::move(next));
            });
}

void ServersCubit::queryChanged(const QString& text) {
  ServersState next = state_;
  next.query = text;
  emitState(std::move(next));
}

void ServersCubit::tabChanged(ServersStates::Tab tab) {
  ServersState next = state_;
  next.tab = tab;
  emitState(std::move(next));
}

void ServersCubit::toggleFavorite(const QString& id) {
  // The current star decides the direction, so toggling an id that was never starred stars it.
  const bool on = !state_.favoriteIds.contains(id);
  ServersState next = state_;
  if (on) {
    next.favoriteIds.insert(id);
  } else {
    next.favoriteIds.remove(id);
  }
  emitState(std::move(next));
  analytics_.track(AnalyticsEvent::serverFavorite(id, on));
  if (const Result<> stored = repository_.setFavorite(id, on); !stored) {
    // The star stays for this session; the next start reads what the disk kept.
    appLog(QStringLiteral("Servers: favorite not saved -> ") + failureText(stored.error()),
           LogLevel::warning);
  }
}

void ServersCubit::emitState(ServersState next) {
  // An equal state is dropped, so a no-op change, such as the same query typed again, emits
  // nothing and leaves the rows alone.
  if (next == state_) return;
  state_ = std::move(next);
  // Rows are synced before the signal, so a listener that reads rows on stateChanged sees the new
  // list.
  rows_.sync(state_.visible(), state_.favoriteIds);
  stateReplaced();
  emit stateChanged();
}
