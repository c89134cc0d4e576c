#pragma once

#include "shared/data/services/preferences_service.h"
#include "shared/domain/app_state_repository.h"

// The first-run flags in the user's preferences.
class AppStateRepositoryImpl final : public AppStateRepository {
 public:
  explicit AppStateRepositoryImpl(PreferencesService& preferences);

  bool isOnboardingCompleted() const override;
  Result<> completeOnboarding() override;
  bool isConsentAccepted() const override;
  Result<> acceptConsent() override;

 private:
  PreferencesService& preferences_;
};
