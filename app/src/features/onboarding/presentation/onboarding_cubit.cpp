/*
 * Moves through the onboarding slides and ends onboarding by setting the exit to home after trying
 * to store the completion flag. Step changes and the finish are tracked, and publish emits
 * stateChanged only for a state different from the current one.
 */
#include "features/onboarding/presentation/onboarding_cubit.h"

#include "core/logger/app_log.h"

OnboardingCubit::OnboardingCubit(AppStateRepository& appState, AnalyticsTracker& analytics)
    : appState_(appState), analytics_(analytics) {}

void OnboardingCubit::goTo(int step) {
  if (step < 0 || step >= OnboardingState::stepCount || step == state_.step) return;
  // Tracked one-based: moving to index 1 records step 2.
  analytics_.track(AnalyticsEvent::onboardingStep(step + 1));
  OnboardingState next = state_;
  next.step = step;
  publish(std::move(next));
}

void OnboardingCubit::next() {
  if (state_.isLastStep()) {
    finish();
  } else {
    goTo(state_.step + 1);
  }
}

void OnboardingCubit::finish() {
  // A set exit means finish already ran, so a repeat neither writes nor tracks.
  if (state_.exit) return;
  // Without the flag on disk the slides come back at the next launch; this run goes on.
  if (const Result<> stored = appState_.completeOnboarding(); !stored) {
    appLog(QStringLiteral("Onboarding: not stored -> ") + failureText(stored.error()),
           LogLevel::warning);
  }
  OnboardingState finished = state_;
  finished.exit = OnboardingExit::home;
  analytics_.track(AnalyticsEvent::onboardingFinish(finished.exitName()));
  publish(std::move(finished));
}

void OnboardingCubit::publish(OnboardingState next) {
  if (next == state_) return;
  state_ = std::move(next);
  stateReplaced();
  emit stateChanged();
}
