/*
 * Maps a start-up snapshot to one of three destinations and turns each destination into its name
 * and its slash-prefixed route.
 */
#include "features/onboarding/presentation/splash_destination.h"

SplashDestination splashDestinationFor(const SplashSnapshot& snapshot) {
  if (!snapshot.consentAccepted) return SplashDestination::consent;
  if (snapshot.signedIn || snapshot.onboardingCompleted) return SplashDestination::home;
  return SplashDestination::welcome;
}

QString splashDestinationName(SplashDestination destination) {
  switch (destination) {
    case SplashDestination::consent:
      return QStringLiteral("consent");
    case SplashDestination::welcome:
      return QStringLiteral("welcome");
    case SplashDestination::home:
      return QStringLiteral("home");
  }
  // Reached only for a value outside the enum; the name is then empty and the route is just "/".
  return {};
}

QString splashDestinationRoute(SplashDestination destination) {
  return QLatin1Char('/') + splashDestinationName(destination);
}
