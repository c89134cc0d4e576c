#pragma once

#include <QString>

#include "app/bootstrap.h"

// Where the app goes once start-up is done.
enum class SplashDestination { consent, welcome, home };

// Terms not yet accepted come first; then home for anyone who is signed in or has seen the
// slides, and the welcome screen for everyone else.
SplashDestination splashDestinationFor(const SplashSnapshot& snapshot);

// "consent", "welcome" or "home".
QString splashDestinationName(SplashDestination destination);

// The route that shows `destination`: "/consent", "/welcome" or "/home".
QString splashDestinationRoute(SplashDestination destination);
