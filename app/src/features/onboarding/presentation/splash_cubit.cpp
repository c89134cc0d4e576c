/*
 * Holds the splash screen until two things have both happened: a 1.5-second timer firing and the
 * injected start-up task yielding a snapshot. Whichever completes calls decideWhenBothDone, which
 * maps the snapshot to a destination once, stores it in the state and signals the route change.
 * Nothing starts until onInit is called.
 */
#include "features/onboarding/presentation/splash_cubit.h"

#include <QQmlEngine>
#include <chrono>

#include "app/di/service_registry.h"
#include "core/logger/app_log.h"
#include "core/utils/start_task.h"

namespace {

using namespace std::chrono_literals;

constexpr auto kShortestShowing = 1500ms;

}  // namespace

SplashCubit::SplashCubit(StartUp startUp, Clock& clock)
    : startUp_(std::move(startUp)), clock_(clock) {}

SplashCubit* SplashCubit::create(QQmlEngine* qml, QJSEngine*) {
  return &ServiceRegistry::of(*qml).splash();
}

QString SplashCubit::route() const {
  return state_.destination ? splashDestinationRoute(*state_.destination) : QString();
}

void SplashCubit::onInit() {
  if (started_) return;
  started_ = true;
  // The timer dies with the holder, so a closed holder publishes nothing.
  shortestShowing_ = clock_.startTimer(kShortestShowing, false, [this] {
    shownLongEnough_ = true;
    decideWhenBothDone();
  });
  startTask(this, QStringLiteral("Splash: start-up"), startUp_(),
            [this](const SplashSnapshot& snapshot) {
              snapshot_ = snapshot;
              decideWhenBothDone();
            });
}

void SplashCubit::decideWhenBothDone() {
  // Returns unless both the timer and the snapshot are in; once a destination is set, any later
  // call does nothing, so the route is published only once.
  if (!shownLongEnough_ || !snapshot_ || state_.destination) return;
  const SplashDestination destination = splashDestinationFor(*snapshot_);
  appLog(QStringLiteral("APD-1555: splash → SplashDestination.") +
         splashDestinationName(destination));
  state_.destination = destination;
  stateReplaced();
  emit routeChanged();
}
