#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>

#include "core/analytics/analytics_tracker.h"
#include "features/servers/presentation/servers_cubit.h"
#include "shared/domain/servers_repository.h"

class QJSEngine;
class QQmlEngine;

// Makes the server list a shell shares among its forms of the servers screen. The shell
// owns it, so the list, the search and the tab live exactly as long as the shell.
class ServersHolders : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON

 public:
  ServersHolders(ServersRepository& repository, AnalyticsTracker& analytics);

  static ServersHolders* create(QQmlEngine* qml, QJSEngine* js);

  // A new list owned by `shell`, already loading.
  Q_INVOKABLE ServersCubit* forShell(QObject* shell);

 private:
  ServersRepository& repository_;
  AnalyticsTracker& analytics_;
};
