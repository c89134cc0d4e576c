/*
 * Reads and writes the two first-run flags through the preferences service, and after a successful
 * consent write runs the optional callback given at construction.
 */
#include "shared/data/repositories/app_state_repository_impl.h"

#include "shared/data/services/preference_keys.h"

AppStateRepositoryImpl::AppStateRepositoryImpl(PreferencesService& preferences,
                                               std::function<void()> consentAccepted)
    : preferences_(preferences), consentAccepted_(std::move(consentAccepted)) {}

bool AppStateRepositoryImpl::isOnboardingCompleted() const {
  return preferences_.getBool(preference_keys::onboardingCompleted);
}

Result<> AppStateRepositoryImpl::completeOnboarding() {
  return preferences_.setBool(preference_keys::onboardingCompleted, true);
}

bool AppStateRepositoryImpl::isConsentAccepted() const {
  return preferences_.getBool(preference_keys::consentAccepted);
}

// The callback runs only when the store reported success, and on every successful call even if
// consent was already accepted; a failed write is returned without it.
Result<> AppStateRepositoryImpl::acceptConsent() {
  Result<> stored = preferences_.setBool(preference_keys::consentAccepted, true);
  if (stored && consentAccepted_) consentAccepted_();
  return stored;
}
