#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>

#include "core/analytics/analytics_tracker.h"
#include "core/state/state_holder.h"
#include "features/onboarding/presentation/onboarding_state.h"
#include "shared/domain/app_state_repository.h"

// The onboarding slides' holder: moves between the three slides and ends onboarding once,
// publishing the exit for the screen to leave by.
class OnboardingCubit : public StateHolder {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by OnboardingHolders for each screen")
  Q_PROPERTY(OnboardingState state READ state NOTIFY stateChanged)

 public:
  OnboardingCubit(AppStateRepository& appState, AnalyticsTracker& analytics);

  const OnboardingState& state() const { return state_; }
  QVariant stateValue() const override { return QVariant::fromValue(state_); }

  // Ignored for a step outside the slides or the one already shown.
  Q_INVOKABLE void goTo(int step);
  // The next slide; on the last one, `finish`.
  Q_INVOKABLE void next();
  // Only the first call counts: the slide control and "Continue" may both end onboarding.
  Q_INVOKABLE void finish();

 signals:
  void stateChanged();

 private:
  void publish(OnboardingState next);

  AppStateRepository& appState_;
  AnalyticsTracker& analytics_;
  OnboardingState state_;
};
