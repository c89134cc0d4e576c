/*
 * Serves QML the onboarding factory that the engine's service registry owns; each call builds a
 * new cubit over the same app state, analytics and legal-link references and passes it to
 * ownedByScreen together with the calling screen.
 */
#include "features/onboarding/presentation/onboarding_holders.h"

#include <QQmlEngine>

#include "app/di/service_registry.h"
#include "core/state/owned_by_screen.h"

OnboardingHolders::OnboardingHolders(AppStateRepository& appState, AnalyticsTracker& analytics,
                                     LegalLinks& legal)
    : appState_(appState), analytics_(analytics), legal_(legal) {}

OnboardingHolders* OnboardingHolders::create(QQmlEngine* qml, QJSEngine*) {
  return &ServiceRegistry::of(*qml).onboardingHolders();
}

ConsentCubit* OnboardingHolders::consent(QObject* screen, bool reviewOnly) {
  return ownedByScreen(screen, new ConsentCubit(appState_, analytics_, legal_, reviewOnly));
}

OnboardingCubit* OnboardingHolders::onboarding(QObject* screen) {
  return ownedByScreen(screen, new OnboardingCubit(appState_, analytics_));
}
