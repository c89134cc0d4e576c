#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>

#include "core/analytics/analytics_tracker.h"
#include "core/state/state_holder.h"
#include "features/onboarding/presentation/consent_state.h"
#include "shared/domain/app_state_repository.h"
#include "shared/domain/legal_links.h"

// The consent screen's holder: records that the user accepted how the app handles their data,
// and publishes `isAccepted` for the screen to move on.
class ConsentCubit : public StateHolder {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by OnboardingHolders for each screen")
  Q_PROPERTY(ConsentState state READ state NOTIFY stateChanged)

 public:
  // `reviewOnly`: the terms are shown again from the settings, with nothing to accept.
  ConsentCubit(AppStateRepository& appState, AnalyticsTracker& analytics, LegalLinks& legal,
               bool reviewOnly);

  const ConsentState& state() const { return state_; }
  QVariant stateValue() const override { return QVariant::fromValue(state_); }

  // Ignored while accepting and once accepted. A flag that does not reach the disk still lets
  // the user on for this run; the next launch asks again.
  Q_INVOKABLE void accept();
  Q_INVOKABLE void openTermsOfUse();
  Q_INVOKABLE void openPrivacyPolicy();

 signals:
  void stateChanged();

 private:
  void publish(ConsentState next);

  AppStateRepository& appState_;
  AnalyticsTracker& analytics_;
  LegalLinks& legal_;
  ConsentState state_;
};
