#include "app/di/service_registry.h"

#include <QQmlEngine>

#include "core/utils/start_task.h"

namespace {

constexpr auto kEngineProperty = "orvaneServiceRegistry";

}  // namespace

ServiceRegistry::ServiceRegistry()
    : tunnel_(platform_, clock_),
      serversRepository_(tunnel_, preferences_),
      vpnRepository_(tunnel_, serversRepository_, clock_),
      vpnSettings_(preferences_),
      connection_(vpnRepository_, serversRepository_, vpnSettings_),
      servers_(serversRepository_) {
  // The engine shows them but never owns them.
  for (QObject* holder : std::initializer_list<QObject*>{&connection_, &servers_}) {
    QJSEngine::setObjectOwnership(holder, QJSEngine::CppOwnership);
  }
}

void ServiceRegistry::attachTo(QQmlEngine& engine) {
  engine.setProperty(kEngineProperty, QVariant::fromValue<QObject*>(this));
}

ServiceRegistry& ServiceRegistry::of(QQmlEngine& engine) {
  auto* registry =
      qobject_cast<ServiceRegistry*>(engine.property(kEngineProperty).value<QObject*>());
  if (!registry) qFatal("the QML engine has no service registry attached");
  return *registry;
}

void ServiceRegistry::start() {
  startTask(this, QStringLiteral("VPN: restore"), vpnRepository_.restore());
}
