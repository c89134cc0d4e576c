/*
 * A QML singleton taken from the engine's service registry; each forShell call builds a new
 * ServersCubit for the given shell and starts its loading.
 */
#include "features/servers/presentation/servers_holders.h"

#include <QQmlEngine>

#include "app/di/service_registry.h"

ServersHolders::ServersHolders(ServersRepository& repository, AnalyticsTracker& analytics)
    : repository_(repository), analytics_(analytics) {}

ServersHolders* ServersHolders::create(QQmlEngine* qml, QJSEngine*) {
  return &ServiceRegistry::of(*qml).serversHolders();
}

ServersCubit* ServersHolders::forShell(QObject* shell) {
  auto* servers = new ServersCubit(repository_, analytics_, shell);
  // C++ ownership stops the JavaScript engine from deleting the returned object, so its lifetime
  // rests with the shell passed in.
  QJSEngine::setObjectOwnership(servers, QJSEngine::CppOwnership);
  servers->onInit();
  return servers;
}
