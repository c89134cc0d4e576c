#pragma once

#include "core/result/result.h"

// The two first-run flags: onboarding seen, consent given. Both read false until set.
class AppStateRepository {
 public:
  virtual ~AppStateRepository() = default;

  virtual bool isOnboardingCompleted() const = 0;
  // Fails when the flag did not reach the disk.
  virtual Result<> completeOnboarding() = 0;
  virtual bool isConsentAccepted() const = 0;
  virtual Result<> acceptConsent() = 0;
};
