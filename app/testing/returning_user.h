#pragma once

#include <QtGlobal>

#include "app/di/service_registry.h"

// Stores the first-run flags of someone who has accepted the terms and seen the slides, so
// that start-up goes straight home: for the tests of what lies beyond the first run.
inline void markFirstRunDone(ServiceRegistry& registry) {
  if (!registry.appState().acceptConsent() || !registry.appState().completeOnboarding()) {
    qFatal("the first-run flags could not be stored");
  }
}
