#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QStringList>

#include "core/state/state_holder.h"
#include "features/servers/presentation/servers_model.h"
#include "shared/domain/servers_repository.h"

class QJSEngine;
class QQmlEngine;

// What the diagnostics see of the server list.
class ServersListState {
  Q_GADGET
  Q_PROPERTY(Status status MEMBER status)
  Q_PROPERTY(QStringList servers MEMBER servers)
  Q_PROPERTY(QStringList favoriteIds MEMBER favoriteIds)

 public:
  enum class Status { loading, loaded, failed };
  Q_ENUM(Status)

  Status status = Status::loaded;
  QStringList servers;  // their ids
  QStringList favoriteIds;
};

// The server list and the user's marks on it. Operations start their work and return at
// once; the list, `loading` and `error` tell what came of it.
class ServersCubit : public StateHolder {
  Q_OBJECT
  QML_NAMED_ELEMENT(Servers)
  QML_SINGLETON
  Q_PROPERTY(ServersModel* servers READ servers CONSTANT)
  Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged)
  // What the user is told about the last failed operation; empty when it worked.
  Q_PROPERTY(QString error READ error NOTIFY errorChanged)

 public:
  explicit ServersCubit(ServersRepository& repository);

  static ServersCubit* create(QQmlEngine* qml, QJSEngine* js);

  ServersModel* servers() { return &model_; }
  bool loading() const { return loading_; }
  const QString& error() const { return error_; }
  QVariant stateValue() const override;

  Q_INVOKABLE void refresh(bool force = false);
  Q_INVOKABLE void setFavorite(const QString& serverId, bool favorite);
  // An empty id chooses the fastest location.
  Q_INVOKABLE void select(const QString& serverId);

 signals:
  void loadingChanged();
  void errorChanged();

 private:
  void show(QList<VpnServer> servers);
  void setLoading(bool loading);
  void setError(const QString& error);
  // The list again with the stored marks, or the error when they were not stored.
  void afterChoice(const Result<>& stored);

  ServersRepository& repository_;
  ServersModel model_;
  QList<VpnServer> shown_;
  bool loading_ = false;
  QString error_;
};
