#pragma once

#include <functional>

#include "shared/data/services/preferences_service.h"
#include "shared/domain/app_state_repository.h"

// The first-run flags in the user's preferences.
class AppStateRepositoryImpl final : public AppStateRepository {
 public:
  // `consentAccepted` runs each time accepting the terms has reached the disk.
  explicit AppStateRepositoryImpl(PreferencesService& preferences,
                                  std::function<void()> consentAccepted = {});

  bool isOnboardingCompleted() const override;
  Result<> completeOnboarding() override;
  bool isConsentAccepted() const override;
  Result<> acceptConsent() override;

 private:
  PreferencesService& preferences_;
  std::function<void()> consentAccepted_;
};
