#include "features/servers/presentation/servers_cubit.h"

#include <QQmlEngine>

#include "app/di/service_registry.h"
#include "core/localization/failure_texts.h"
#include "core/utils/start_task.h"

ServersCubit::ServersCubit(ServersRepository& repository) : repository_(repository) {}

ServersCubit* ServersCubit::create(QQmlEngine* qml, QJSEngine*) {
  return &ServiceRegistry::of(*qml).servers();
}

QVariant ServersCubit::stateValue() const {
  ServersListState state;
  state.status = loading_           ? ServersListState::Status::loading
                 : error_.isEmpty() ? ServersListState::Status::loaded
                                    : ServersListState::Status::failed;
  for (const VpnServer& server : shown_) state.servers << server.id;
  state.favoriteIds = repository_.favoriteIds().values();
  return QVariant::fromValue(state);
}

void ServersCubit::refresh(bool force) {
  setLoading(true);
  startTask(this, QStringLiteral("Servers: fetch"), repository_.fetchServers(force),
            [this](const Result<QList<VpnServer>>& servers) {
              setLoading(false);
              if (!servers) {
                setError(failure_texts::serverListUnavailable());
                return;
              }
              setError({});
              show(*servers);
            });
}

void ServersCubit::setFavorite(const QString& serverId, bool favorite) {
  afterChoice(repository_.setFavorite(serverId, favorite));
}

void ServersCubit::select(const QString& serverId) {
  afterChoice(
      repository_.setSelectedServerId(serverId.isEmpty() ? std::nullopt : std::optional(serverId)));
}

void ServersCubit::afterChoice(const Result<>& stored) {
  setError(stored ? QString() : failure_texts::choiceNotSaved());
  show(shown_);
}

void ServersCubit::show(QList<VpnServer> servers) {
  shown_ = servers;
  model_.reset(std::move(servers), repository_.favoriteIds(), repository_.selectedServerId());
  stateReplaced();
}

void ServersCubit::setLoading(bool loading) {
  if (loading_ == loading) return;
  loading_ = loading;
  stateReplaced();
  emit loadingChanged();
}

void ServersCubit::setError(const QString& error) {
  if (error_ == error) return;
  error_ = error;
  stateReplaced();
  emit errorChanged();
}
