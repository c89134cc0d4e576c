#include "app/di/service_registry.h"

#include <QQmlEngine>

#include "vpn_client/linux_vpn_platform.h"

namespace {

constexpr auto kEngineProperty = "orvaneServiceRegistry";

}  // namespace

ServiceRegistry::ServiceRegistry()
    : ServiceRegistry(std::make_unique<LinuxVpnPlatform>(), PreferencesService()) {}

ServiceRegistry::ServiceRegistry(std::unique_ptr<VpnPlatform> platform,
                                 const QString& preferencesPath)
    : ServiceRegistry(std::move(platform), PreferencesService(preferencesPath)) {}

ServiceRegistry::ServiceRegistry(std::unique_ptr<VpnPlatform> platform,
                                 PreferencesService preferences)
    : platform_(std::move(platform)),
      preferences_(std::move(preferences)),
      tunnel_(*platform_, clock_),
      serversRepository_(tunnel_, preferences_),
      vpnRepository_(tunnel_, serversRepository_, clock_),
      vpnSettings_(preferences_),
      connection_(vpnRepository_, serversRepository_, vpnSettings_, analytics_, clock_),
      servers_(serversRepository_),
      home_(connection_),
      splash_(*this) {
  // The engine shows them but never owns them.
  for (QObject* holder :
       std::initializer_list<QObject*>{&connection_, &servers_, &home_, &router_, &splash_}) {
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
