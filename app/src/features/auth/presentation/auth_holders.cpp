/*
 * Hands QML one shared factory that builds a new state holder for each sign-in screen. Every
 * holder gets the same session and analytics services, log-in and registration also get the legal
 * links, and each holder is tied to the screen that asked for it.
 */
#include "features/auth/presentation/auth_holders.h"

#include <QQmlEngine>

#include "app/di/service_registry.h"
#include "core/state/owned_by_screen.h"

AuthHolders::AuthHolders(SessionRepository& session, AnalyticsTracker& analytics, LegalLinks& legal)
    : session_(session), analytics_(analytics), legal_(legal) {}

AuthHolders* AuthHolders::create(QQmlEngine* qml, QJSEngine*) {
  // QML gets the instance kept by this engine's ServiceRegistry rather than a new one.
  return &ServiceRegistry::of(*qml).authHolders();
}

LoginCubit* AuthHolders::login(QObject* screen) {
  return ownedByScreen(screen, new LoginCubit(session_, analytics_, legal_));
}

RegisterCubit* AuthHolders::registration(QObject* screen) {
  return ownedByScreen(screen, new RegisterCubit(session_, analytics_, legal_));
}

ResetPasswordCubit* AuthHolders::resetPassword(QObject* screen, const QString& email) {
  return ownedByScreen(screen, new ResetPasswordCubit(session_, analytics_, email));
}

MagicLinkCubit* AuthHolders::magicLink(QObject* screen, const QString& token) {
  return ownedByScreen(screen, new MagicLinkCubit(session_, analytics_, token));
}
