#include "shared/data/repositories/app_state_repository_impl.h"

#include "shared/data/services/preference_keys.h"

AppStateRepositoryImpl::AppStateRepositoryImpl(PreferencesService& preferences)
    : preferences_(preferences) {}

bool AppStateRepositoryImpl::isOnboardingCompleted() const {
  return preferences_.getBool(preference_keys::onboardingCompleted);
}

Result<> AppStateRepositoryImpl::completeOnboarding() {
  return preferences_.setBool(preference_keys::onboardingCompleted, true);
}

bool AppStateRepositoryImpl::isConsentAccepted() const {
  return preferences_.getBool(preference_keys::consentAccepted);
}

Result<> AppStateRepositoryImpl::acceptConsent() {
  return preferences_.setBool(preference_keys::consentAccepted, true);
}
