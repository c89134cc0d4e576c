/*
 * Runs start-up once and drives the splash screen. start marks the holder started, then runs
 * service initialization alongside a minimum display time, and on completion sets the route. The
 * state is derived from started_ and destination_, so stateReplaced follows each change to either.
 */
#include "features/splash/presentation/splash_cubit.h"

#include <QCoroTimer>
#include <QQmlEngine>
#include <chrono>

#include "app/bootstrap.h"
#include "app/di/service_registry.h"
#include "core/logger/app_log.h"
#include "core/utils/start_task.h"

namespace {

using namespace std::chrono_literals;

// Start-up and the splash's shortest showing run side by side.
QCoro::Task<SplashSnapshot> startUpShownForAWhile(ServiceRegistry& registry) {
  // The sleep is created before initialization is awaited, so both run at once. A 400 ms start-up
  // still shows the splash for 1.5 s; a 2 s start-up shows it for 2 s.
  QCoro::Task<> shortestShowing = QCoro::sleepFor(1500ms);
  const SplashSnapshot snapshot = co_await initializeServices(registry);
  co_await shortestShowing;
  co_return snapshot;
}

}  // namespace

SplashCubit::SplashCubit(ServiceRegistry& registry) : registry_(registry) {}

SplashCubit* SplashCubit::create(QQmlEngine* qml, QJSEngine*) {
  return &ServiceRegistry::of(*qml).splash();
}

// A route outranks started: not started gives waiting, started without a route gives running, and
// a route gives done.
QVariant SplashCubit::stateValue() const {
  SplashState state;
  if (started_) state.step = SplashState::Step::running;
  if (!destination_.isEmpty()) state.step = SplashState::Step::done;
  return QVariant::fromValue(state);
}

void SplashCubit::start() {
  if (started_) return;
  started_ = true;
  stateReplaced();
  startTask(this, QStringLiteral("Splash: start-up"), startUpShownForAWhile(registry_),
            [this](const SplashSnapshot&) {
              // Consent, welcome and onboarding have no screens yet: every run goes home.
              appLog(QStringLiteral("APD-1555: splash → SplashDestination.home"));
              destination_ = QStringLiteral("/home");
              // destination_ is set before both notifications, so the state read here is already
              // done.
              stateReplaced();
              emit destinationChanged();
            });
}
