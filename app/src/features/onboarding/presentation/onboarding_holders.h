#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>

#include "core/analytics/analytics_tracker.h"
#include "features/onboarding/presentation/consent_cubit.h"
#include "features/onboarding/presentation/onboarding_cubit.h"
#include "shared/domain/app_state_repository.h"
#include "shared/domain/legal_links.h"

class QJSEngine;
class QQmlEngine;

// Makes a fresh holder each time the consent or onboarding screen opens; the screen passed in
// owns it.
class OnboardingHolders : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON

 public:
  OnboardingHolders(AppStateRepository& appState, AnalyticsTracker& analytics, LegalLinks& legal);

  static OnboardingHolders* create(QQmlEngine* qml, QJSEngine* js);

  // `reviewOnly`: the terms shown again from the settings.
  Q_INVOKABLE ConsentCubit* consent(QObject* screen, bool reviewOnly);
  Q_INVOKABLE OnboardingCubit* onboarding(QObject* screen);

 private:
  AppStateRepository& appState_;
  AnalyticsTracker& analytics_;
  LegalLinks& legal_;
};
