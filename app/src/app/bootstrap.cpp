#include "app/bootstrap.h"

#include <QElapsedTimer>
#include <exception>

#include "app/di/service_registry.h"
#include "app/diagnostics/start_diagnostics.h"
#include "core/logger/app_log.h"
#include "core/utils/start_task.h"
#include "shared/data/services/preference_keys.h"

namespace {

// Times one step and logs how it ended; never lets its failure reach the caller.
QCoro::Task<> timedStep(QString name, QCoro::Task<> step) {
  QElapsedTimer timer;
  timer.start();
  try {
    co_await step;
    appLog(QStringLiteral("Init: %1 ok in %2 ms").arg(name).arg(timer.elapsed()));
  } catch (const std::exception& error) {
    appLog(QStringLiteral("Init: step \"%1\" failed").arg(name), LogLevel::error,
           QString::fromUtf8(error.what()));
  } catch (...) {
    appLog(QStringLiteral("Init: step \"%1\" failed").arg(name), LogLevel::error,
           QStringLiteral("an exception of unknown type"));
  }
}

QCoro::Task<> sessionHeader(AppInfoRepository& appInfo) {
  logSessionHeader(appInfo);
  co_return;
}

QCoro::Task<> startAnalytics(ServiceRegistry& registry) {
  registry.startAnalytics();
  co_return;
}

// With the "auto_connect" setting on, a start of the app is a wish to be protected: connect
// to the saved location once the connection has restored it, unless a tunnel is already up
// or on its way (the service may have kept it while the app was closed).
QCoro::Task<> autoConnect(ServiceRegistry& registry) {
  if (!registry.vpnSettings().load().autoConnect) co_return;
  const VpnStatus status = registry.vpnRepository().current().status;
  if (status != VpnStatus::disconnected && status != VpnStatus::failed) {
    appLog(QStringLiteral("Auto-connect: the tunnel is already ") + vpnStatusName(status));
    co_return;
  }
  appLog(QStringLiteral("Auto-connect: connecting"));
  registry.connection().connectToSelected();
}

QCoro::Task<> restoreConnection(ServiceRegistry& registry) {
  co_await timedStep(QStringLiteral("vpn cubit init"), registry.connection().onInit());
  co_await timedStep(QStringLiteral("auto-connect"), autoConnect(registry));
}

QString yesNo(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

}  // namespace

QCoro::Task<SplashSnapshot> initializeServices(ServiceRegistry& registry) {
  // The registry lives for the process, so the steps may outlast a closed splash screen.
  AccountCubit& account = registry.account();
  AnalyticsService& analytics = registry.analytics();
  DiagnosticsHooks hooks;
  hooks.onError = [&analytics](const QString& source, const QString& type) {
    analytics.track(AnalyticsEvent::appError(source, type));
  };
  // Events still waiting leave before the app may be ended in the background.
  hooks.onBackground = [&analytics] { analytics.flush(); };
  hooks.onForeground = [&account] {
    startTask(&account, QStringLiteral("Account: refresh on resume"), account.refreshOnResume());
  };
  startDiagnostics(analytics, std::move(hooks), registry.router());
  co_await timedStep(QStringLiteral("analytics"), startAnalytics(registry));
  co_await timedStep(QStringLiteral("session header"), sessionHeader(registry.appInfo()));
  co_await timedStep(QStringLiteral("session restore"), registry.session().restore());
  co_await timedStep(QStringLiteral("vpn restore"), registry.vpnRepository().restore());

  startTask(&registry, QStringLiteral("vpn prepare"),
            timedStep(QStringLiteral("vpn prepare"), registry.vpnRepository().prepare()));
  startTask(&registry, QStringLiteral("vpn cubit init"), restoreConnection(registry));
  registry.analytics().track(AnalyticsEvent::appOpen());

  const SplashSnapshot snapshot{
      .consentAccepted = registry.preferences().getBool(preference_keys::consentAccepted),
      .onboardingCompleted = registry.preferences().getBool(preference_keys::onboardingCompleted),
      .signedIn = registry.session().currentAccount().has_value(),
  };
  appLog(QStringLiteral("Splash: consent=%1, onboarding=%2, signedIn=%3")
             .arg(yesNo(snapshot.consentAccepted), yesNo(snapshot.onboardingCompleted),
                  yesNo(snapshot.signedIn)));
  co_return snapshot;
}
