#pragma once

#include <QCoroTask>

class ServiceRegistry;

// What start-up learned that decides the first screen.
struct SplashSnapshot {
  bool consentAccepted = false;
  bool onboardingCompleted = false;
  bool signedIn = false;

  bool operator==(const SplashSnapshot&) const = default;
};

// Start-up: restores the tunnel's state, prepares the VPN side and starts the connection
// controller, each step timed and logged. A step that fails is logged and the others run:
// start-up as a whole never fails.
QCoro::Task<SplashSnapshot> initializeServices(ServiceRegistry& registry);
