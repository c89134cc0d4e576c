/*
 * Builds every service and holder of the app in one object and hands each one its dependencies by
 * reference, in the order the members are declared. All public constructors lead to the private
 * one. There, a null session, legal links or diagnostics object means the default implementation
 * is built instead. A given session also leaves the secure storage, identity client and cloud
 * functions client unbuilt. After construction, startAnalytics switches analytics to its backend,
 * attachTo and of let QML code find the registry through an engine property, and openSignInLink
 * checks an incoming link before it passes the token to the router.
 */
#include "app/di/service_registry.h"

#include <QQmlEngine>
#include <QUrl>

#include "app/bootstrap.h"
#include "core/logger/app_log.h"
#include "deployment_settings.h"
#include "features/auth/sign_in_link.h"
#include "shared/data/analytics/measurement_protocol_backend.h"
#include "shared/data/services/legal_links_impl.h"
#include "shared/data/session/session_repository_impl.h"
#include "vpn_client/linux_vpn_platform.h"

namespace {

// The engine property under which attachTo stores the registry and of looks it up; both must use
// this same name.
constexpr auto kEngineProperty = "orvaneServiceRegistry";

}  // namespace

// The default set-up: the Linux platform and preferences built with no path, with every optional
// part null so the private constructor builds the default implementations.
ServiceRegistry::ServiceRegistry()
    : ServiceRegistry(std::make_unique<LinuxVpnPlatform>(), PreferencesService(), nullptr, nullptr,
                      nullptr) {}

ServiceRegistry::ServiceRegistry(std::unique_ptr<VpnPlatform> platform,
                                 const QString& preferencesPath)
    : ServiceRegistry(std::move(platform), PreferencesService(preferencesPath), nullptr, nullptr,
                      nullptr) {}

ServiceRegistry::ServiceRegistry(std::unique_ptr<VpnPlatform> platform,
                                 const QString& preferencesPath,
                                 std::unique_ptr<SessionRepository> session,
                                 std::unique_ptr<LegalLinks> legal,
                                 std::unique_ptr<DiagnosticsRepository> diagnostics)
    : ServiceRegistry(std::move(platform), PreferencesService(preferencesPath), std::move(session),
                      std::move(legal), std::move(diagnostics)) {}

// Initializers run in the header's declaration order, not the order written here. Each member used
// in an initializer is declared before it, for example tunnel_ after platform_ and clock_.
// identity_ dereferences secureStorage_, which is built exactly when session is null, the same
// condition under which identity_ is built.
ServiceRegistry::ServiceRegistry(std::unique_ptr<VpnPlatform> platform,
                                 PreferencesService preferences,
                                 std::unique_ptr<SessionRepository> session,
                                 std::unique_ptr<LegalLinks> legal,
                                 std::unique_ptr<DiagnosticsRepository> diagnostics)
    : platform_(std::move(platform)),
      preferences_(std::move(preferences)),
      tunnel_(*platform_, clock_),
      serversRepository_(tunnel_, preferences_),
      vpnRepository_(tunnel_, serversRepository_, clock_),
      vpnSettings_(preferences_),
      connection_(vpnRepository_, serversRepository_, vpnSettings_, analytics_, clock_),
      connectionNotifier_(connection_, vpnSettings_, desktopNotifications_),
      serversHolders_(serversRepository_, analytics_),
      serverPicker_(connection_),
      home_(connection_),
      splash_([this] { return initializeServices(*this); }, clock_),
      // Events held back until now may leave at once.
      appState_(preferences_, [this] { analytics_.flush(); }),
      diagnostics_(diagnostics ? std::move(diagnostics)
                               : std::make_unique<DiagnosticsRepositoryImpl>(
                                     externalLinks_, vpnRepository_, DiagnosticLog::instance())),
      legal_(legal ? std::move(legal)
                   : std::make_unique<LegalLinksImpl>(QString::fromUtf8(deployment::website),
                                                      analytics_, externalLinks_)),
      secureStorage_(session ? nullptr : std::make_unique<SecureStorageService>()),
      identity_(session ? nullptr
                        : std::make_unique<FirebaseAuthRestClient>(*secureStorage_, clock_)),
      cloudFunctions_(session ? nullptr : std::make_unique<CloudFunctionsClient>([this] {
        // Reads the token on each call through identity_, which exists because this client is only
        // built when no session was given.
        return identity_->idToken();
      })),
      session_(session ? std::move(session)
                       : std::make_unique<SessionRepositoryImpl>(*identity_, *cloudFunctions_,
                                                                 *secureStorage_)),
      account_(*session_, analytics_, vpnRepository_, clock_),
      authHolders_(*session_, analytics_, *legal_),
      settingsHolders_(vpnSettings_, vpnRepository_, *diagnostics_, appInfo_, *legal_, analytics_),
      onboardingHolders_(appState_, analytics_, *legal_) {
  // The engine shows them but never owns them.
  for (QObject* holder : std::initializer_list<QObject*>{
           &connection_, &serversHolders_, &serverPicker_, &home_, &router_, &splash_, &account_,
           &authHolders_, &settingsHolders_, &onboardingHolders_}) {
    // CppOwnership stops the QML engine's garbage collector from deleting these holders, which the
    // registry owns by value.
    QJSEngine::setObjectOwnership(holder, QJSEngine::CppOwnership);
  }
}

void ServiceRegistry::startAnalytics() {
  // Builds a new backend from whatever collector is set at this moment, so useAnalyticsCollector
  // only takes effect if it is called before this.
  analytics_.useBackend(
      std::make_unique<MeasurementProtocolBackend>(preferences_, clock_, analyticsCollector_));
  appLog(QStringLiteral("Analytics: measurement protocol on"));
  analytics_.setUserProperty(QStringLiteral("flavor"), QStringLiteral("prod"));
  analytics_.setUserProperty(QStringLiteral("app_platform"), QStringLiteral("linux"));
}

void ServiceRegistry::useAnalyticsCollector(MeasurementProtocolSettings collector) {
  analyticsCollector_ = std::move(collector);
}

void ServiceRegistry::attachTo(QQmlEngine& engine) {
  engine.setProperty(kEngineProperty, QVariant::fromValue<QObject*>(this));
}

ServiceRegistry& ServiceRegistry::of(QQmlEngine& engine) {
  auto* registry =
      qobject_cast<ServiceRegistry*>(engine.property(kEngineProperty).value<QObject*>());
  // qFatal ends the process, so a caller only ever gets back a registry that is attached.
  if (!registry) qFatal("the QML engine has no service registry attached");
  return *registry;
}

void ServiceRegistry::openSignInLink(const QString& link) {
  // The link is checked against the host of the deployment's website URL; on failure the expected
  // holds the reason as its error.
  const std::expected<QString, QString> token =
      signInLinkToken(link, QUrl(QString::fromUtf8(deployment::website)).host());
  // A rejected link is logged as a warning and dropped, and nothing reaches the router.
  if (!token) {
    appLog(QStringLiteral("APD-1545: sign-in link ignored: ") + token.error(), LogLevel::warning);
    return;
  }
  appLog(QStringLiteral("APD-1545: sign-in link received"));
  router_.openSignInLink(*token);
}
